// Answers shaped to hold the window: deep nesting, a flood of HTML elements, sheer length. Each is
// drawn as a message of the history (one task) and streamed in chunks (one frame per chunk); the
// figure is the longest time the page's one thread is held, painting included.
import { createAssistantContainer } from '../../../web/conversation/render.js';
import { drawHistory } from '../../../web/conversation/history.js';
import { appendMarkdownChunk, flushMarkdownChunks } from '../../../web/conversation/markdown.js';

const nestedList = (levels) => Array.from({ length: levels }, (_, level) => `${'  '.repeat(level)}- item ${level}`).join('\n');
const paragraphs = (length) => 'Plain words of an answer that goes on and on. '.repeat(Math.ceil(length / 46)).slice(0, length);

// `unit` repeated up to the bounds within which answers are still parsed: 131,072 characters, 2,000 lines.
function repeatedWithinBounds(unit) {
  const lines = unit.split('\n').length - 1;
  return unit.repeat(Math.min(Math.floor(131_000 / unit.length), Math.floor(1_999 / lines)));
}

// Three shapes that each held the window for seconds, then the costliest shapes found that stay
// just within the bounds, and so are still parsed.
export const HOSTILE_ANSWERS = [
  { name: '600-level nested list', text: nestedList(600) },
  { name: '100,000 <div>s', text: '<div>x</div>\n'.repeat(100_000) },
  { name: '5 MB of text', text: paragraphs(5 * 1024 * 1024) },
  { name: '<div>s within the bounds', text: repeatedWithinBounds('<div>x</div>'.repeat(8) + '\n') },
  { name: 'lists nested 31 levels within the bounds', text: repeatedWithinBounds(`${nestedList(31)}\n\npara\n\n`) },
  { name: 'lists nested 15 levels within the bounds', text: repeatedWithinBounds(`${nestedList(15)}\n\npara\n\n`) },
  { name: 'a flat list within the bounds', text: repeatedWithinBounds('- item\n') },
  { name: 'line breaks within the bounds', text: repeatedWithinBounds('a\n') },
  { name: 'emphasis marks within the bounds', text: repeatedWithinBounds(`${'*a '.repeat(300)}\n`) },
];

const STREAMED_CHUNKS = 50;

function nextPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// The task's own time, then what layout and paint add before the next frame.
async function timed(work) {
  const started = performance.now();
  work();
  const scriptMs = performance.now() - started;
  await nextPaint();
  return { scriptMs, paintedMs: performance.now() - started };
}

async function fromHistory(stage, projectId, text) {
  stage.conversation.replaceChildren();
  return timed(() => drawHistory([{ role: 'assistant', text }], projectId));
}

async function streamed(stage, projectId, text) {
  stage.conversation.replaceChildren();
  const container = createAssistantContainer(projectId);
  const size = Math.ceil(text.length / STREAMED_CHUNKS);
  let longest = { scriptMs: 0, paintedMs: 0 };
  for (let at = 0; at < text.length; at += size) {
    const frame = await timed(() => {
      appendMarkdownChunk(container, text.slice(at, at + size), projectId);
      flushMarkdownChunks();
    });
    if (frame.paintedMs > longest.paintedMs) longest = frame;
  }
  return longest;
}

export async function timeHostileAnswers(stage, projectId) {
  const figures = [];
  for (const { name, text } of HOSTILE_ANSWERS) {
    const history = await fromHistory(stage, projectId, text);
    const stream = await streamed(stage, projectId, text);
    const plain = stage.conversation.querySelector('.text-block')?.classList.contains('plain-text') ?? false;
    figures.push({ name, kilobytes: text.length / 1024, history, streamed: stream, plain });
  }
  stage.conversation.replaceChildren();
  return figures;
}

export function formatHostileFigures(figures) {
  const ms = (value) => `${value.toFixed(0)} ms`;
  return figures.map(({ name, kilobytes, history, streamed: stream, plain }) => `${name} (${kilobytes.toFixed(0)} KB, `
    + `${plain ? 'shown as plain text' : 'drawn as Markdown'}): from the history ${ms(history.scriptMs)} script, `
    + `${ms(history.paintedMs)} painted; streamed in ${STREAMED_CHUNKS} chunks, longest frame ${ms(stream.scriptMs)} script, `
    + `${ms(stream.paintedMs)} painted`).join('\n');
}
