// Framework figures: command round trip, channel throughput, and the idle
// window's size and memory beside Debian's MiniBrowser showing the same page.
//   node tools/bench/framework/bench.mjs <velmo executable> <dist folder>
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
const [exe, dist] = process.argv.slice(2).map((p) => path.resolve(p));
process.env.VELMO_EXE = exe;
const { WindowSession } = await import('../../../tests/window/harness.js');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// A fake claude that prints `count` assistant text lines of about 100 bytes.
function homeWithStreamingClaude(count) {
  const home = mkdtempSync(path.join(tmpdir(), 'velmo-bench-'));
  mkdirSync(path.join(home, '.local/bin'), { recursive: true });
  const fake = path.join(home, '.local/bin/claude');
  writeFileSync(fake, `#!/usr/bin/env node
const line = (i) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'event ' + i + ' '.padEnd(40, '.') }] } });
let out = '';
for (let i = 0; i < ${count}; i++) out += line(i) + '\\n';
out += JSON.stringify({ type: 'result', subtype: 'success', result: 'done', is_error: false }) + '\\n';
process.stdout.write(out);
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
  console.log(`command round trip (2,000 sequential calls, per call in groups of 10): median ${percentile(sorted, 50).toFixed(3)} ms, p99 ${percentile(sorted, 99).toFixed(3)} ms (goal: median < 1 ms)`);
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
  console.log(`channel throughput: ${received} of ${count} events of ~100 bytes delivered before the answer, first to last ${ms.toFixed(0)} ms = ${Math.round((received - 1) / (ms / 1000))} events/s, in order: ${inOrder} (goal: >= 100,000/s)`);
}

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) || []));
  return all;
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
  const velmo = await idleMemory(exe, [], env);
  const mini = await idleMemory(MINIBROWSER, [`file://${dist}/index.html`], env);
  const miniSize = statSync(MINIBROWSER).size;
  console.log(`executable size: velmo ${(statSync(exe).size / 1024).toFixed(0)} KiB (page embedded), MiniBrowser ${(miniSize / 1024).toFixed(0)} KiB (page on disk: ${(readdirSync(path.join(dist, 'assets')).reduce((s, f) => s + statSync(path.join(dist, 'assets', f)).size, 0) / 1024).toFixed(0)} KiB)`);
  console.log(`idle resident memory (process tree): velmo ${(velmo / 1024).toFixed(1)} MiB, MiniBrowser ${(mini / 1024).toFixed(1)} MiB, ratio ${(velmo / mini).toFixed(2)} (goal: within 10 %)`);
}

const session = new WindowSession();
await session.start({ home: homeWithStreamingClaude(100000) });
try {
  await commandRoundTrip(session);
  await channelThroughput(session, 100000);
  await sizeAndMemory(session.env);
} finally {
  await session.stop();
}
