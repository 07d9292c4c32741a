// Start-up figures of the real executable, each the median of several starts:
//   (a) signed out with a fresh profile: from exec to the sign-in card painted;
//   (b) with a sign-in kept from an earlier start against the emulators: from exec to the
//       dashboard showing "Listening (n)", and how long after the card that comes;
//   beside them Debian's MiniBrowser showing the same page, from exec to its first paint.
// Both programs are started by WebKitWebDriver through a small script that notes the wall clock
// and then execs the program, so WebDriver's own session start is not counted. The paint times
// are the page's own (Paint Timing's first-contentful-paint and a performance mark, read
// afterwards through WebDriver), made wall-clock times with performance.timeOrigin.
//
//   node tools/bench/startup/bench.mjs <build folder>     (with the emulators running)
import { mkdtempSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
process.env.VELMO_EXE = path.join(build, 'native/shell/velmo');
const { WindowSession, executable } = await import('../../../tests/window/harness.js');
const support = await import('../../../tests/window/desktop-support.js');
const { disconnectPhone } = await import('../../phone/phone.js');
const { tableRow } = await import('../table.mjs');
const { median } = await import('../statistics.mjs');
const { servePage } = await import('../serve-page.mjs');

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const STARTS = Number(process.env.VELMO_BENCH_STARTS || 7);
const PROJECTS = 3;

const ms = (value) => `${value.toFixed(0)} ms`;

// A script that writes the wall clock (ms since the epoch) to a file and then becomes the program.
function launcherNotingExec(program) {
  const folder = mkdtempSync(path.join(tmpdir(), 'velmo-bench-exec-'));
  const stamp = path.join(folder, 'exec-ms');
  const launcher = path.join(folder, 'launch');
  writeFileSync(launcher, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${program}' "$@"\n`);
  chmodSync(launcher, 0o755);
  return { launcher, execMs: () => Number(readFileSync(stamp, 'utf8').trim()) / 1e6 };
}

// The page's start-up times as wall-clock ms, once its first contentful paint has happened
// (and, when asked, the mark that the dashboard sets in the frame that shows "Listening (n)").
async function pageTimes(session, { listening = false } = {}) {
  const read = `
    const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
    const mark = performance.getEntriesByName('projects-listening')[0];
    if (document.readyState !== 'complete' || !paint || (arguments[0] && !mark)) return null;
    const [navigation] = performance.getEntriesByType('navigation');
    const at = (t) => performance.timeOrigin + t;
    return {
      navigationStart: performance.timeOrigin,
      responseEnd: at(navigation.responseEnd),
      domContentLoaded: at(navigation.domContentLoadedEventEnd),
      firstPaint: at(paint.startTime),
      listening: mark ? at(mark.startTime) : null,
      listenerText: document.getElementById('listener-text')?.textContent ?? null,
      cardShown: getComputedStyle(document.getElementById('login-section')).display !== 'none',
    };`;
  return session.waitFor(() => session.execute(read, listening), { timeoutMs: 60_000, intervalMs: 50 });
}

// Under automation MiniBrowser opens the address it is given in a window of its own, beside the
// empty one that WebDriver asks for; the page is read in the window showing `address`.
async function switchToPage(session, address) {
  const handles = await session.session('GET', '/window/handles');
  for (const handle of handles) {
    await session.session('POST', '/window', { handle });
    if ((await session.execute('return location.href')) === address) return true;
  }
  return false;
}

async function timedStart(program, startOptions, { listening = false, address } = {}) {
  const { launcher, execMs } = launcherNotingExec(program);
  const session = new WindowSession();
  try {
    await session.start({ ...startOptions, program: launcher });
    if (address) await session.waitFor(() => switchToPage(session, address));
    const times = await pageTimes(session, { listening });
    const exec = execMs();
    const since = (t) => t - exec;
    return {
      ...times,
      execToNavigation: since(times.navigationStart),
      execToResponse: since(times.responseEnd),
      execToContentLoaded: since(times.domContentLoaded),
      execToPaint: since(times.firstPaint),
      execToListening: times.listening && since(times.listening),
    };
  } finally {
    await session.stop();
  }
}

async function miniBrowserStart(address) {
  const start = await timedStart(MINIBROWSER, { args: [address], ready: 'return true' }, { address });
  if (!start.cardShown) throw new Error('MiniBrowser did not show the sign-in card');
  return start;
}

async function signedOutStart() {
  const start = await timedStart(executable, {});
  if (!start.cardShown) throw new Error('the signed-out program did not show the sign-in card');
  return start;
}

// The two programs take turns, so that the machine's load weighs on both alike.
async function signedOutStartsBesideMiniBrowser(dist) {
  const page = await servePage(dist);
  const mini = [];
  const signedOut = [];
  try {
    for (let n = 0; n < STARTS; n += 1) {
      mini.push(await miniBrowserStart(page.url));
      signedOut.push(await signedOutStart());
    }
  } finally {
    page.close();
  }
  return { mini, signedOut };
}

// One account with projects served by this desktop, signed in once in a profile that every
// later start keeps.
async function keptSignInProfile() {
  const account = await support.phoneWithVerifiedAccount();
  const names = [];
  for (let n = 0; n < PROJECTS; n += 1) {
    names.push(`startup-${n}`);
    await support.createProject(account.phone, names[n], support.scratchFolder('velmo-bench-startup-'));
  }
  const home = support.homeWithClaude((file) => support.writeExecutable(file, '#!/bin/sh\nexit 0\n'));
  const extraEnv = { ANTHROPIC_API_KEY: 'sk-ant-bench' };
  const session = new WindowSession();
  try {
    await session.start({ home, extraEnv });
    await support.signInDesktop(session, account, names);
  } finally {
    await session.stop();
    await disconnectPhone(account.phone);
  }
  return { home, extraEnv };
}

async function keptSignInStarts() {
  const profile = await keptSignInProfile();
  const starts = [];
  for (let n = 0; n < STARTS; n += 1) {
    const start = await timedStart(executable, profile, { listening: true });
    if (start.listenerText !== `Listening (${PROJECTS})`) throw new Error(`the dashboard showed "${start.listenerText}"`);
    starts.push(start);
  }
  return starts;
}

function describe(label, starts, figures) {
  const parts = figures.map(([name, key]) => `${name} ${ms(median(starts.map((s) => s[key])))}`);
  console.log(`${label} (median of ${starts.length}): ${parts.join(', ')}`);
}

const loadAtStart = loadavg();
const { mini, signedOut } = await signedOutStartsBesideMiniBrowser(path.join(build, 'dist'));
const kept = await keptSignInStarts();

const steps = [['navigation start', 'execToNavigation'], ['page received', 'execToResponse'],
  ['DOMContentLoaded', 'execToContentLoaded'], ['first paint', 'execToPaint']];
console.log(`All times run from exec (the wall clock noted by the launching script) to the page's own Navigation Timing and
Paint Timing (first-contentful-paint) entries, read through WebDriver after the start. "Listening (n)" is the page's
performance mark taken in the first animation frame after the listener badge shows it. MiniBrowser, under automation
too, shows the page in its own window beside the empty one WebDriver asks for.`);
const loads = (values) => values.map((v) => v.toFixed(2)).join(' ');
console.log(`load average (1, 5, 15 min) at the start ${loads(loadAtStart)}, at the end ${loads(loadavg())}`);
describe('MiniBrowser, same page over loopback HTTP', mini, steps);
describe('velmo signed out, fresh profile', signedOut, steps);
describe('velmo with a kept sign-in', kept, [...steps, ['"Listening (n)"', 'execToListening']]);

const miniPaint = median(mini.map((s) => s.execToPaint));
const cardPaint = median(signedOut.map((s) => s.execToPaint));
const cardToDashboard = median(kept.map((s) => s.listening - s.firstPaint));
console.log(`sign-in card vs MiniBrowser's first paint: ${(cardPaint / miniPaint).toFixed(2)}x; with a kept sign-in, card to "Listening (${PROJECTS})": ${ms(cardToDashboard)}`);
const listening = median(kept.map((s) => s.execToListening));
tableRow('start-up: exec to sign-in card painted, vs MiniBrowser', `${ms(cardPaint)} vs ${ms(miniPaint)} = ${(cardPaint / miniPaint).toFixed(2)}x`,
  'within 1.2x', cardPaint / miniPaint <= 1.2);
tableRow(`start-up: kept sign-in, card to "Listening (${PROJECTS})"`, `${ms(cardToDashboard)} (exec to it ${ms(listening)})`,
  'within 1 s', cardToDashboard <= 1000);
