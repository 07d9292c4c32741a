// Framework figures: command round trip, channel throughput, and the idle
// window's size and memory beside Debian's MiniBrowser showing the same page.
//   node tools/bench/framework/bench.mjs <velmo executable> <dist folder>
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
const [exe, dist] = process.argv.slice(2).map((p) => path.resolve(p));
process.env.VELMO_EXE = exe;
const { WindowSession, descendants } = await import('../../../tests/window/harness.js');
const { startPrivateBus } = await import('../../../tests/window/tray-bus.js');
const { tableRow } = await import('../table.mjs');
const { servePage } = await import('../serve-page.mjs');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// A fake claude that prints `count` assistant text lines of about 100 bytes,
// or, for the prompt "forever", prints them as fast as they are read until it is stopped.
function homeWithStreamingClaude(count) {
  const home = mkdtempSync(path.join(tmpdir(), 'velmo-bench-'));
  mkdirSync(path.join(home, '.local/bin'), { recursive: true });
  const fake = path.join(home, '.local/bin/claude');
  writeFileSync(fake, `#!/usr/bin/env node
const line = (i) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'event ' + i + ' '.padEnd(40, '.') }] } });
if (require('node:fs').readFileSync(0, 'utf8') === 'forever') {
  let i = 0;
  const pump = () => {
    let chunk = '';
    for (let n = 0; n < 1000; n++) chunk += line(i++) + '\\n';
    if (process.stdout.write(chunk)) setImmediate(pump); else process.stdout.once('drain', pump);
  };
  pump();
} else {
  let out = '';
  for (let i = 0; i < ${count}; i++) out += line(i) + '\\n';
  out += JSON.stringify({ type: 'result', subtype: 'success', result: 'done', is_error: false }) + '\\n';
  process.stdout.write(out);
}
`);
  chmodSync(fake, 0o755);
  return home;
}

// performance.now() is clamped to whole milliseconds in the page, so calls
// are timed in groups of ten and each group gives one per-call sample.
async function commandRoundTrip(session) {
  const result = await session.evaluate(`
    const samples = [];
    for (let group = 0; group < 200; group++) {
      const start = performance.now();
      for (let i = 0; i < 10; i++) await window.velmoHost.app.getVersion();
      samples.push((performance.now() - start) / 10);
    }
    return samples;`);
  const sorted = result.value.sort((a, b) => a - b);
  const median = percentile(sorted, 50);
  const p99 = percentile(sorted, 99);
  console.log(`command round trip (2,000 sequential calls, per call in groups of 10): median ${median.toFixed(3)} ms, p99 ${p99.toFixed(3)} ms`);
  tableRow('command round trip, median', `${median.toFixed(3)} ms`, 'under 0.3 ms', median < 0.3);
  tableRow('command round trip, p99', `${p99.toFixed(3)} ms`, 'under 2 ms', p99 < 2);
}

// Rate from the first event to the last, so the fake program's start-up is not counted.
async function channelThroughput(session, count) {
  const work = mkdtempSync(path.join(tmpdir(), 'velmo-bench-work-'));
  const result = await session.evaluate(`
    let received = 0, inOrder = true, first = 0, last = 0;
    const channel = new window.velmoHost.core.Channel((event) => {
      if (event.type !== 'text') return;
      last = performance.now();
      if (received === 0) first = last;
      if (!event.content.startsWith('event ' + received + ' ')) inOrder = false;
      received++;
    });
    await window.velmoHost.core.invoke('run_claude', { onEvent: channel, workDir: ${JSON.stringify(work)}, prompt: 'bench', projectId: 'bench' });
    return { received, inOrder, ms: last - first };`);
  if (!result.ok) throw new Error(result.error);
  const { received, inOrder, ms } = result.value;
  const rate = Math.round((received - 1) / (ms / 1000));
  console.log(`channel throughput: ${received} of ${count} events of ~100 bytes delivered before the answer, first to last ${ms.toFixed(0)} ms = ${rate} events/s, in order: ${inOrder}`);
  tableRow('channel events to the page', `${rate}/s`, 'at least 100,000/s, all in order', rate >= 100_000 && inOrder && received === count);
}

// While one run streams without pause, stop_claude for another key must not
// wait for that stream: each call is timed on its own (whole milliseconds in
// the page), beside the same calls with nothing streaming.
async function stopLatencies(session, calls) {
  const samples = [];
  for (let group = 0; group < calls / 20; group++) {
    const result = await session.evaluate(`
      const samples = [];
      for (let i = 0; i < 20; i++) {
        const start = performance.now();
        await window.velmoHost.core.invoke('stop_claude', { projectId: 'idle' });
        samples.push(performance.now() - start);
        await new Promise((r) => setTimeout(r, 5));
      }
      return samples;`);
    if (!result.ok) throw new Error(result.error);
    samples.push(...result.value);
  }
  const sorted = samples.sort((a, b) => a - b);
  return {
    median: percentile(sorted, 50),
    text: `median ${percentile(sorted, 50).toFixed(0)} ms, p90 ${percentile(sorted, 90).toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms`,
  };
}

async function stopLatencyUnderStreaming(session) {
  const work = mkdtempSync(path.join(tmpdir(), 'velmo-bench-work-'));
  const quiet = await stopLatencies(session, 200);
  await session.execute(`
    window.__streamed = 0;
    const channel = new window.velmoHost.core.Channel(() => { window.__streamed++; });
    window.__streaming = window.velmoHost.core.invoke('run_claude', { onEvent: channel, workDir: arguments[0], prompt: 'forever', projectId: 'streaming' })
      .catch(() => 'stopped');
    return true;`, work);
  await session.waitFor(() => session.execute('return window.__streamed >= 20000'));
  const before = await session.execute('return window.__streamed');
  const started = Date.now();
  const streaming = await stopLatencies(session, 200);
  const rate = ((await session.execute('return window.__streamed')) - before) / ((Date.now() - started) / 1000);
  await session.evaluate(`await window.velmoHost.core.invoke('stop_claude', { projectId: 'streaming' }); return await window.__streaming;`);
  console.log(`stop_claude for another key, 200 calls each: with nothing streaming ${quiet.text}; while one run streams ~${Math.round(rate)} events/s to the page ${streaming.text}`);
  tableRow('stop_claude while another run streams, median', `${streaming.median.toFixed(0)} ms`, 'a few ms (at most 5)', streaming.median <= 5);
}

function residentKiB(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const line = readFileSync(`/proc/${p}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
      if (line) total += Number(line.split(/\s+/)[1]);
    } catch { /* gone */ }
  }
  return total;
}

async function idleMemory(command, args, env) {
  const child = spawn(command, args, { env, stdio: 'ignore' });
  await sleep(6000);
  const rss = residentKiB(child.pid);
  for (const p of descendants(child.pid).reverse()) { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } }
  return rss;
}

async function sizeAndMemory(env) {
  // A session bus of its own: on the window session's bus this copy would
  // only hand over to the running one and end.
  const bus = await startPrivateBus();
  const velmo = await idleMemory(exe, [], { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address }).finally(() => bus.stop());
  // Over HTTP: the built page's paths are absolute, so from a file: address it would load without its script.
  const page = await servePage(dist);
  const mini = await idleMemory(MINIBROWSER, [page.url], env).finally(() => page.close());
  const miniSize = statSync(MINIBROWSER).size;
  console.log(`executable size: velmo ${(statSync(exe).size / 1024).toFixed(0)} KiB (page embedded), MiniBrowser ${(miniSize / 1024).toFixed(0)} KiB (page on disk: ${(readdirSync(path.join(dist, 'assets')).reduce((s, f) => s + statSync(path.join(dist, 'assets', f)).size, 0) / 1024).toFixed(0)} KiB)`);
  console.log(`idle resident memory (process tree): velmo ${(velmo / 1024).toFixed(1)} MiB, MiniBrowser ${(mini / 1024).toFixed(1)} MiB, ratio ${(velmo / mini).toFixed(2)}`);
  tableRow('idle memory vs MiniBrowser', `${(velmo / mini).toFixed(2)}x`, 'within 1.1x', velmo / mini <= 1.1);
}

const session = new WindowSession();
await session.start({ home: homeWithStreamingClaude(100000) });
try {
  await commandRoundTrip(session);
  await channelThroughput(session, 100000);
  await stopLatencyUnderStreaming(session);
  await sizeAndMemory(session.env);
} finally {
  await session.stop();
}
