// Page-side rendering benchmark: a restored history of 50 messages, and one answer streamed in
// 1,000 chunks into one text block at several sizes. Figures are returned, not judged.
import { el } from '../../../web/foundation/dom.js';
import { createAssistantContainer } from '../../../web/conversation/render.js';
import { appendMarkdownChunk } from '../../../web/conversation/markdown.js';
import { drawHistory } from '../../../web/conversation/history.js';
import { conversationHistory, answerOfLength } from './messages.js';
import { formatHostileFigures, timeHostileAnswers } from './hostile-answers.js';

const BENCH_PROJECT_ID = 'velmo-render-bench';
const HISTORY_GOAL_MS = 150;

// Resolves after the frame that follows the work has been painted.
function nextPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// A visible conversation of its own above the page, so that layout and paint really happen.
function mountStage() {
  const conversation = el('div', { className: 'conversation active', id: `conv-${BENCH_PROJECT_ID}` });
  const host = el('div', {
    style: { position: 'fixed', inset: '0', zIndex: '300', display: 'flex', background: 'var(--bg-primary)' },
  }, [conversation]);
  document.body.append(host);
  return { host, conversation };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Answers are parsed on a worker and drawn as it answers: until then a text block is empty, or is
// still waiting for its last text.
function allDrawn(stage) {
  return [...stage.conversation.querySelectorAll('.text-block')]
    .every((block) => (block.childNodes.length > 0 || block._rawMd === '') && !block._converting && !block._drawAgain);
}

async function untilDrawn(stage) {
  while (!allDrawn(stage)) await sleep(5);
}

async function timeHistory(stage, messageCount) {
  stage.conversation.replaceChildren();
  const messages = conversationHistory(messageCount);
  const started = performance.now();
  drawHistory(messages, BENCH_PROJECT_ID);
  const scriptDone = performance.now();
  await untilDrawn(stage);
  await nextPaint();
  return {
    messages: messages.length,
    characters: messages.reduce((sum, message) => sum + message.text.length, 0),
    scriptMs: scriptDone - started,
    paintedMs: performance.now() - started,
    goalMs: HISTORY_GOAL_MS,
  };
}

function splitIntoChunks(text, chunkCount) {
  const size = Math.ceil(text.length / chunkCount);
  return Array.from({ length: chunkCount }, (_, index) => text.slice(index * size, (index + 1) * size));
}

// Two ways chunks reach the page, each handing every chunk over in a task of its own:
// - queued: all are posted at once, as when the native side sends faster than the page draws; the
//   web view runs the queued tasks and draws frames when they are due.
// - chained: the next chunk is posted only when the previous one has been handled, as when the
//   page keeps up with a slow sender; frames (layout and paint of the growing answer) come in
//   between whenever they are due, so the wall time holds every frame drawn.
// One channel serves all chunks: every channel the web view has made and not closed slows each
// later message, so a channel per chunk would time the channels.
function deliverQueued(chunks, handle) {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = ({ data: index }) => {
      handle(chunks[index]);
      if (index < chunks.length - 1) return;
      channel.port1.close();
      resolve();
    };
    chunks.forEach((_, index) => channel.port2.postMessage(index));
  });
}

async function deliverChained(chunks, handle) {
  const channel = new MessageChannel();
  for (const chunk of chunks) {
    handle(chunk);
    await new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
  }
  channel.port1.close();
}

const DELIVERIES = { queued: deliverQueued, chained: deliverChained };

// The tenths are wall time over the first and the last tenth of the chunks, drawing included: with
// a cost linear in the answer's length they are about equal.
async function timeStreaming(stage, kilobytes, chunkCount, delivery) {
  stage.conversation.replaceChildren();
  const chunks = splitIntoChunks(answerOfLength(kilobytes * 1024), chunkCount);
  const container = createAssistantContainer(BENCH_PROJECT_ID);
  const arrivals = [];
  const started = performance.now();
  await DELIVERIES[delivery](chunks, (chunk) => {
    arrivals.push(performance.now());
    appendMarkdownChunk(container, chunk, BENCH_PROJECT_ID);
  });
  arrivals.push(performance.now());
  await untilDrawn(stage);
  await nextPaint();
  const tenth = Math.max(1, Math.floor(chunkCount / 10));
  return {
    kilobytes,
    chunks: chunkCount,
    delivery,
    scriptMs: arrivals.at(-1) - started,
    paintedMs: performance.now() - started,
    firstTenthMs: arrivals[tenth] - arrivals[0],
    lastTenthMs: arrivals.at(-1) - arrivals.at(-1 - tenth),
  };
}

// The same delivery with nothing drawn: what the tasks and frames alone cost.
async function timeDeliveryAlone(chunkCount, delivery) {
  const started = performance.now();
  await DELIVERIES[delivery](new Array(chunkCount).fill(''), () => {});
  await nextPaint();
  return performance.now() - started;
}

export async function runRenderBenchmark({
  historyMessages = 50, sizesKb = [10, 50, 100], chunkCount = 1000, deliveries = ['queued', 'chained'], hostile = false,
  hostileNames = '',
} = {}) {
  const stage = mountStage();
  try {
    const history = await timeHistory(stage, historyMessages);
    const streaming = [];
    for (const delivery of deliveries) {
      const deliveryAloneMs = await timeDeliveryAlone(chunkCount, delivery);
      for (const kilobytes of sizesKb) {
        streaming.push({ ...(await timeStreaming(stage, kilobytes, chunkCount, delivery)), deliveryAloneMs });
      }
    }
    return { history, streaming, hostile: hostile ? await timeHostileAnswers(stage, BENCH_PROJECT_ID, hostileNames) : [] };
  } finally {
    stage.host.remove();
  }
}

export function formatRenderFigures({ history, streaming, hostile }) {
  const ms = (value) => `${value.toFixed(1)} ms`;
  const lines = [
    `history: ${history.messages} messages, ${history.characters} characters: script ${ms(history.scriptMs)}, `
      + `painted ${ms(history.paintedMs)} (goal under ${history.goalMs} ms)`,
  ];
  for (const run of streaming) {
    lines.push(`stream ${run.kilobytes} KB in ${run.chunks} chunks, ${run.delivery}: all arrived ${ms(run.scriptMs)}, painted ${ms(run.paintedMs)}, `
      + `first tenth ${ms(run.firstTenthMs)}, last tenth ${ms(run.lastTenthMs)}; the delivery alone ${ms(run.deliveryAloneMs)}`);
  }
  if (hostile.length > 0) lines.push(formatHostileFigures(hostile));
  return lines.join('\n');
}
