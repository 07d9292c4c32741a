// Answers shaped to hold the window: deep nesting, a flood of HTML elements, sheer length, and
// shapes whose parsing, colouring or layout grows faster than their text, each beside prose of its
// size. Each is drawn as a message of the history and streamed in chunks (the next chunk once the
// previous one is drawn); the figure is the longest time the page's one thread is held, painting
// included, as a timer that should tick every few milliseconds sees it.
import { createAssistantContainer } from '../../../web/conversation/render.js';
import { drawHistory } from '../../../web/conversation/history.js';
import { appendMarkdownChunk, flushMarkdownChunks } from '../../../web/conversation/markdown.js';

const nestedList = (levels) => Array.from({ length: levels }, (_, level) => `${'  '.repeat(level)}- item ${level}`).join('\n');
const paragraphs = (length) => 'Plain words of an answer that goes on and on. '.repeat(Math.ceil(length / 46)).slice(0, length);
// Paragraphs of a few long lines, as answers are, well within the bound on lines.
const prose = (length) => `${'Plain words of an answer that goes on, sentence after sentence. '.repeat(6)}\n\n`
  .repeat(Math.ceil(length / 392)).slice(0, length);
const HUNDRED_KB = 100 * 1024;
// `unit` repeated to 100 KB, after `head`.
const toHundredKb = (unit, head = '') => head + unit.repeat(Math.floor((HUNDRED_KB - head.length) / unit.length));
const openFormatting = Array.from({ length: 160 }, (_, i) => `<b x=${i}>`).join('');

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
  { name: 'prose, 100 KB', text: prose(HUNDRED_KB) },
  { name: 'one line of *a. runs, 100 KB', text: toHundredKb('*a.') },
  { name: 'a table whose cells span 65,534 rows, 100 KB', text: `<table>${toHundredKb('<tr><td rowspan=65534>x</td></tr>')}</table>` },
  { name: 'formatting elements left open, then paragraphs, 100 KB', text: toHundredKb(`${'words '.repeat(18)}\n\n`, `${openFormatting}open\n\n`) },
  { name: 'a fence with no language holding one word, 100 KB', text: `\`\`\`\n${'w'.repeat(HUNDRED_KB - 8)}\n\`\`\`` },
  { name: 'a js fence holding one word, 100 KB', text: `\`\`\`js\n${'w'.repeat(HUNDRED_KB - 10)}\n\`\`\`` },
  { name: '<span>s, 100 KB', text: toHundredKb('<span>x</span>') },
  { name: 'links, 100 KB', text: toHundredKb('[a](b) ') },
];

const STREAMED_CHUNKS = 50;
// VELMO_RENDER_HOSTILE_NAMES, when set: only the answers whose names hold one of its comma-separated words.
const chosen = (names) => HOSTILE_ANSWERS.filter(({ name }) => !names || names.split(',').some((word) => name.includes(word)));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function nextPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// The longest the thread is held from `work` until `drawn()` holds and the result is painted.
async function longestHold(work, drawn) {
  let longest = 0;
  let last = performance.now();
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (ticking) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  work();
  while (!drawn()) await sleep(10);
  await nextPaint();
  await sleep(20);
  ticking = false;
  return longest;
}

const textBlock = (stage) => stage.conversation.querySelector('.text-block');

async function fromHistory(stage, projectId, text) {
  stage.conversation.replaceChildren();
  return longestHold(() => drawHistory([{ role: 'assistant', text }], projectId),
    () => textBlock(stage)?.childNodes.length > 0);
}

async function streamed(stage, projectId, text) {
  stage.conversation.replaceChildren();
  const container = createAssistantContainer(projectId);
  const size = Math.ceil(text.length / STREAMED_CHUNKS);
  let longest = 0;
  for (let at = 0; at < text.length; at += size) {
    const held = await longestHold(() => {
      appendMarkdownChunk(container, text.slice(at, at + size), projectId);
      flushMarkdownChunks();
    }, () => !textBlock(stage)._converting && !textBlock(stage)._drawAgain);
    longest = Math.max(longest, held);
  }
  return longest;
}

export async function timeHostileAnswers(stage, projectId, names) {
  const figures = [];
  for (const { name, text } of chosen(names)) {
    const history = await fromHistory(stage, projectId, text);
    const stream = await streamed(stage, projectId, text);
    const plain = textBlock(stage)?.classList.contains('plain-text') ?? false;
    figures.push({ name, kilobytes: text.length / 1024, history, streamed: stream, plain });
  }
  stage.conversation.replaceChildren();
  return figures;
}

export function formatHostileFigures(figures) {
  const ms = (value) => `${value.toFixed(0)} ms`;
  return figures.map(({ name, kilobytes, history, streamed: stream, plain }) => `${name} (${kilobytes.toFixed(0)} KB, `
    + `${plain ? 'shown as plain text' : 'drawn as Markdown'}): longest hold from the history ${ms(history)}, `
    + `streamed in ${STREAMED_CHUNKS} chunks ${ms(stream)}`).join('\n');
}
