// The time budget of drawing an answer or a tool block. The page has one thread: while a drawing
// holds it, no phone prompt of any project is taken. What an answer or a block makes the page do
// may hold it at most about 200 ms longer than a prose answer of the same size does; past that it
// is shown as its plain text, in pieces, and it is again whenever it is drawn anew (from the
// history), since the same text passes the same budget.
//
// How it is enforced:
// - Parsing the Markdown and colouring code, whose time can grow far faster than the text
//   (emphasis on delimiter runs, automatic language detection, long words), run on a worker, one
//   job at a time, where they cannot hold the window. A job that has not answered within its time
//   (JOB_BASE_MS and JOB_CHARACTERS_PER_MS: several times what prose and ordinary code take on a
//   loaded machine) ends the worker, and its text is shown as plain text; the next job gets a new
//   worker.
// - What the worker hands back is HTML whose cost in the window has a bound (markup.js: no
//   formatting elements left open; markdown.js: no spans across rows or columns, a bound on the
//   elements). Putting it into the page, laying it out included, is timed against the window's
//   budget (budgetMs), and an answer or code box that passes it is plain text from then on (a
//   streamed answer once two of its drawings in a row have passed it, so that one pause of a busy
//   machine does not count).
import { runMarkupJob } from './markup.js';

// Putting 128 KB of prose into the page takes a few hundred milliseconds on a loaded machine: the
// allowance for the text's size stays above what prose takes.
const BUDGET_BASE_MS = 200;
const CHARACTERS_PER_MS = 256;

export function budgetMs(characters) {
  return BUDGET_BASE_MS + characters / CHARACTERS_PER_MS;
}

// 128 KB of prose or ordinary code is parsed or coloured in about 0.1 to 0.3 s; the shapes that
// grow faster than their text take seconds at a fraction of that.
const JOB_BASE_MS = 500;
const JOB_CHARACTERS_PER_MS = 32;

export function jobBudgetMs(characters) {
  return JOB_BASE_MS + characters / JOB_CHARACTERS_PER_MS;
}

function jobLength(job) {
  return (job.text ?? job.code ?? '').length;
}

// Runs `draw` and answers whether it stayed within the budget of `characters`.
export function drawnWithinBudget(characters, draw) {
  const started = performance.now();
  draw();
  return performance.now() - started <= budgetMs(characters);
}

const PAST_BUDGET = { plain: true };
const waiting = [];
let worker = null;
let workerReady = false;
let running = null;
let lastId = 0;

function finish(result) {
  const { done } = running;
  clearTimeout(running.timer);
  running = null;
  done(result);
  startNext();
}

function endWorker() {
  worker.terminate();
  worker = null;
  workerReady = false;
}

function onWorkerMessage({ data }) {
  if (data === 'ready') {
    workerReady = true;
    startNext();
  } else if (running?.id === data.id) {
    finish(data.result);
  }
}

// A worker that cannot start (or fails) answers the job it had as past its budget.
function onWorkerError(event) {
  event.preventDefault?.();
  endWorker();
  if (running) finish(PAST_BUDGET);
}

// The worker says when its script is loaded, so that loading it is not counted against a job.
function startWorker() {
  worker = new Worker(new URL('./markup-worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = onWorkerMessage;
  worker.onerror = onWorkerError;
}

function passBudget() {
  endWorker();
  finish(PAST_BUDGET);
}

function startNext() {
  if (running || waiting.length === 0) return;
  if (!worker) startWorker();
  if (!workerReady) return;
  const { job, done } = waiting.shift();
  lastId += 1;
  running = { id: lastId, done, timer: setTimeout(passBudget, jobBudgetMs(jobLength(job))) };
  worker.postMessage({ id: lastId, job });
}

// Runs one markup job (markup.js) and hands its result to `done`: the job's own result, or
// { plain: true } when it passed its budget. Where the page has no workers (a test's simulated
// page) the job runs at once, here.
export function runWithinBudget(job, done) {
  if (typeof Worker !== 'function') {
    done(runMarkupJob(job));
    return;
  }
  waiting.push({ job, done });
  startNext();
}
