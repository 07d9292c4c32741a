// The bridge benchmark: this program (the real executable in its window) against a baseline Node
// script (baseline.mjs) that listens with the same SDK and starts the same Claude Code stand-in
// directly. Both serve their own account on the same local emulators; the phone simulator writes
// the requests and watches for the answers.
//   (a) latency from the phone's write to the start of the program, and from the program's
//       result to the answer visible to the phone (medians, and the ratio to the baseline);
//   (b) 20 projects each sent one request at once: answered count and wall time.
//
//   node tools/bench/bridge/bench.mjs <build folder>     (with the emulators running)
import { spawn } from 'node:child_process';
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const build = path.resolve(process.argv[2] || 'build');
process.env.VELMO_EXE = path.join(build, 'native/shell/velmo');
const here = path.dirname(fileURLToPath(import.meta.url));
const { WindowSession } = await import('../../../tests/window/harness.js');
const support = await import('../../../tests/window/desktop-support.js');
const { followConversation, sendMessage, disconnectPhone } = await import('../../phone/phone.js');
const { tableRow } = await import('../table.mjs');
const { median } = await import('../statistics.mjs');

const LATENCY_RUNS = Number(process.env.VELMO_BENCH_RUNS || 15);
const PARALLEL_PROJECTS = 20;
const WORK_MS = 100;

const ms = (value) => `${value.toFixed(1)} ms`;
const mtime = (file) => statSync(file).mtimeMs;

// A folder whose one prompt "go" records when the stand-in starts and when it reports its result.
function benchFolder(name) {
  const folder = support.scratchFolder(`velmo-bench-${name}-`);
  mkdirSync(path.join(folder, '.scripts'));
  const line = (object) => `out ${JSON.stringify(object).replaceAll('\\', '\\\\')}`;
  writeFileSync(path.join(folder, '.scripts/go'), [
    `record ${folder}/start.json`,
    line({ type: 'system', subtype: 'init', model: 'bench', session_id: `bench-${name}` }),
    `sleep ${WORK_MS}`,
    `record ${folder}/result.json`,
    line({ type: 'result', is_error: false, result: 'done' }),
  ].join('\n'));
  return folder;
}

async function makeSide(label) {
  const account = await support.phoneWithVerifiedAccount();
  const projects = [];
  for (let n = 0; n < LATENCY_RUNS + PARALLEL_PROJECTS; n += 1) {
    const name = `${label}-${n}`;
    const folder = benchFolder(name);
    projects.push({ name, folder, id: await support.createProject(account.phone, name, folder) });
  }
  return { label, account, phone: account.phone, latency: projects.slice(0, LATENCY_RUNS), parallel: projects.slice(LATENCY_RUNS) };
}

async function startDesktop(side) {
  const session = new WindowSession();
  await session.start({ home: support.homeWithScriptedClaude(), extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-bench' } });
  const names = [...side.latency, ...side.parallel].map((project) => project.name);
  await support.signInDesktop(session, side.account, names);
  return { stop: () => session.stop(), session };
}

async function startBaseline(side) {
  const wrapper = path.join(support.homeWithScriptedClaude(), '.local/bin/claude');
  const pairs = [...side.latency, ...side.parallel].map((project) => `${project.id}=${project.folder}`);
  const child = spawn(process.execPath, [path.join(here, 'baseline.mjs'), side.account.email, side.account.password, wrapper, ...pairs], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the baseline ended early (${code})`)));
    createInterface({ input: child.stdout }).on('line', (text) => text === 'ready' && resolve());
  });
  return { stop: () => child.kill('SIGTERM') };
}

// One request: the phone writes it and sees the answer through a listener opened beforehand.
async function timedRequest(side, project) {
  const conversation = followConversation(side.phone, project.id);
  await conversation.waitFor((messages) => messages);
  const written = Date.now();
  const requestId = await sendMessage(side.phone, project.id, 'go');
  await conversation.waitFor((messages) => {
    const request = messages.find((m) => m.id === requestId);
    return request && messages.find((m) => m.role === 'assistant' && m.time && m.time.toMillis() >= request.time.toMillis());
  }, { timeoutMs: 60_000 });
  const visible = Date.now();
  conversation.stop();
  return { toStart: mtime(`${project.folder}/start.json`) - written, toVisible: visible - mtime(`${project.folder}/result.json`), visible };
}

async function parallelRound(side) {
  const started = Date.now();
  const outcomes = await Promise.allSettled(side.parallel.map((project) => timedRequest(side, project)));
  const answered = outcomes.filter((outcome) => outcome.status === 'fulfilled');
  const last = Math.max(...answered.map((outcome) => outcome.value.visible));
  return { answered: answered.length, wallMs: last - started };
}

const sides = { velmo: await makeSide('velmo'), baseline: await makeSide('baseline') };
const servers = { velmo: await startDesktop(sides.velmo), baseline: await startBaseline(sides.baseline) };
try {
  // Each listener has taken its first snapshot once the program has written the counter.
  const { getDoc, doc } = await import('firebase/firestore/lite');
  for (const project of [...sides.velmo.latency, ...sides.velmo.parallel]) {
    await servers.velmo.session.waitFor(async () => typeof (await getDoc(doc(sides.velmo.phone.db, 'projects', project.id))).data().charCount === 'number');
  }
  const latency = { velmo: [], baseline: [] };
  for (let n = 0; n < LATENCY_RUNS; n += 1) {
    for (const label of ['velmo', 'baseline']) latency[label].push(await timedRequest(sides[label], sides[label].latency[n]));
  }
  const parallel = { velmo: await parallelRound(sides.velmo), baseline: await parallelRound(sides.baseline) };

  const figure = (label, key) => median(latency[label].map((run) => run[key]));
  console.log(`bridge latency, median of ${LATENCY_RUNS} requests (stand-in works ${WORK_MS} ms):`);
  for (const [key, title] of [['toStart', 'phone write -> program start'], ['toVisible', 'program result -> answer at the phone']]) {
    const velmo = figure('velmo', key);
    const baseline = figure('baseline', key);
    console.log(`  ${title.padEnd(38)} velmo ${ms(velmo).padStart(10)}   baseline ${ms(baseline).padStart(10)}   ratio ${(velmo / baseline).toFixed(2)}x`);
    tableRow(`${title}, vs bare listener`, `${(velmo / baseline).toFixed(2)}x`, 'at most 1.5x', velmo / baseline <= 1.5);
  }
  console.log(`${PARALLEL_PROJECTS} projects, one request each, sent at once:`);
  for (const label of ['velmo', 'baseline']) {
    const { answered, wallMs } = parallel[label];
    console.log(`  ${label.padEnd(9)} answered ${answered}/${PARALLEL_PROJECTS}   wall ${ms(wallMs)}`);
  }
  const wallRatio = parallel.velmo.wallMs / parallel.baseline.wallMs;
  console.log(`  wall time ratio ${wallRatio.toFixed(2)}x`);
  tableRow(`${PARALLEL_PROJECTS} projects at once, wall time vs bare listener`, `${wallRatio.toFixed(2)}x, ${parallel.velmo.answered}/${PARALLEL_PROJECTS} answered`,
    'at most 1.5x, none lost', wallRatio <= 1.5 && parallel.velmo.answered === PARALLEL_PROJECTS);
} finally {
  await servers.velmo.stop();
  servers.baseline.stop();
  for (const side of Object.values(sides)) await disconnectPhone(side.phone);
}
process.exit(0);
