// Answers arrive as Markdown in chunks. A text block keeps its whole raw text (`_rawMd`, which the
// marker scan reads) and draws it once per frame. Top-level Markdown blocks that later text can no
// longer change (another block follows them) are drawn once and stay in the DOM; only the open
// tail is drawn again, so a long answer costs time in proportion to its length, and constructs
// that span chunks (a fence opened in one chunk, closed in another) still come out right. The text
// is parsed on a worker within a time budget (markup-budget.js); only sanitising and drawing what
// it makes, within the same budget, are done on the window's thread.
import DOMPurify from 'dompurify';
import { el } from '../foundation/dom.js';
import { hoverTextOf, webAddress } from '../foundation/links.js';
import { MOST_ELEMENTS } from './markup.js';
import { appendInPieces } from './plain-pieces.js';
import { budgetMs, drawnWithinBudget, runWithinBudget } from './markup-budget.js';
import { scrollToBottom } from './render.js';

// An answer is drawn inside the page itself, so its markup may hold only what a chat message needs:
// what Markdown produces and a few harmless text elements. Anything that could reach beyond the
// message is dropped: style sheets and style attributes (they would restyle or hide the page), ids
// and names (they would stand in for the page's own elements), forms, image maps, frames, embedded
// objects and every element of the document's head. Classes are kept only where they colour code,
// so that an answer cannot dress itself in the page's own look (a dialog, an overlay). Nothing in
// an answer loads anything: an image would be fetched as soon as it is drawn, with no click, so an
// address that Claude was steered into writing could carry what it read to anyone's server.
const ANSWER_TAGS = [
  'a', 'abbr', 'b', 'blockquote', 'br', 'caption', 'cite', 'code', 'dd', 'del', 'details', 'div', 'dl', 'dt',
  'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'input', 'ins', 'kbd', 'li', 'mark', 'ol', 'p',
  'pre', 'q', 's', 'samp', 'small', 'span', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot',
  'th', 'thead', 'tr', 'u', 'ul', 'var',
];
// No spans across rows or columns: Markdown makes none, and a table whose cells span thousands of
// rows makes the window lay out a grid of millions of cells.
const ANSWER_ATTRIBUTES = ['align', 'checked', 'class', 'disabled', 'href', 'open', 'start', 'type'];
const ANSWER_CONFIG = {
  ALLOWED_TAGS: ANSWER_TAGS,
  ALLOWED_ATTR: ANSWER_ATTRIBUTES,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};
// highlight.js's classes: hljs, hljs-<scope>, a sub-scope ending in "_", and the code box's language.
const CODE_CLASS = /^(?:hljs(?:-\S+)?|language-\S+|\w+_)$/;

function keepOnlyCodeClasses(node, data) {
  if (data.attrName !== 'class') return;
  data.attrValue = data.attrValue.split(/\s+/).filter((name) => CODE_CLASS.test(name)).join(' ');
  if (data.attrValue === '') data.keepAttr = false;
}

// The one form control Markdown makes is a task list's tick box, shown and never changed; any
// other input is dropped.
function keepOnlyTickBoxes(node) {
  if (node.nodeName !== 'INPUT') return;
  if (node.type === 'checkbox') node.setAttribute('disabled', '');
  else node.remove();
}

// An image becomes its alt text, and its web address a link beside it that opens, as every link
// does, only on a click. Inside a link the alt text alone stands: the link shows where it goes.
function imageAsText(node, data) {
  if (data.tagName !== 'img') return;
  const shown = [node.getAttribute('alt') ?? ''];
  const source = webAddress(node.getAttribute('src'));
  if (source && !node.parentElement?.closest('a')) {
    const link = node.ownerDocument.createElement('a');
    link.setAttribute('href', source.href);
    link.textContent = source.href;
    shown.push(shown[0] ? ' ' : '', link);
  }
  node.replaceWith(...shown);
}

// A link's hover text says where it goes, whatever title the answer gave it.
function titleWithRealAddress(node) {
  if (node.nodeName !== 'A' || !node.hasAttribute('href')) return;
  node.setAttribute('title', hoverTextOf(node.getAttribute('href')));
}

// The bound on an answer's elements (markup.js), counted again on what the window's HTML parser
// made of the markup, which may be more than it names. Sanitising them (each link's address is
// read, for one) stops at the drawing's deadline, checked every few elements.
const ELEMENTS_BETWEEN_CLOCK_READS = 64;
let elementsLeft = MOST_ELEMENTS;
let deadline = Infinity;

class PastDeadline extends Error {}

function countElement(node, data) {
  // The body that holds the markup while it is sanitised is not drawn.
  if (node.nodeType !== 1 || data.tagName === 'body') return;
  elementsLeft -= 1;
  if (elementsLeft < 0) throw new Error('too many elements');
  if (elementsLeft % ELEMENTS_BETWEEN_CLOCK_READS === 0 && performance.now() > deadline) throw new PastDeadline();
}

// The page's own instances, so that nothing else can change the configuration they sanitise
// with; the configuration is settled once, because given none, every call builds its sets of
// allowed tags and attributes anew, which costs more than sanitising a whole message.
function answerPurifier(extra = {}) {
  const instance = DOMPurify();
  instance.setConfig({ ...ANSWER_CONFIG, ...extra });
  instance.addHook('uponSanitizeElement', countElement);
  instance.addHook('uponSanitizeElement', imageAsText);
  instance.addHook('uponSanitizeAttribute', keepOnlyCodeClasses);
  instance.addHook('afterSanitizeAttributes', keepOnlyTickBoxes);
  instance.addHook('afterSanitizeAttributes', titleWithRealAddress);
  return instance;
}

const purifier = answerPurifier();
// Answering with the sanitised nodes themselves: a message drawn whole goes in as they are, rather
// than written out as markup and parsed a second time.
const nodePurifier = answerPurifier({ RETURN_DOM_FRAGMENT: true });

function lastTextBlock(container) {
  const last = container.lastElementChild;
  if (last && last.classList.contains('text-block')) return last;
  const block = el('div', { className: 'text-block' });
  block._rawMd = '';
  block._lineBreaks = 0;
  block._openLineHead = '';
  block._closedLength = 0;
  block._closedNodes = 0;
  block._closedElements = 0;
  block._converting = false;
  block._drawAgain = false;
  block._pastBudget = 0;
  block._wholeOnly = false;
  block._plainOnly = false;
  block._plainLength = 0;
  container.append(block);
  return block;
}

// The parser's time grows with an answer's length and, far faster, with its nesting (lists in
// lists, quotes in quotes), and laying out what it makes grows with the elements it makes, about
// one per line at most. Answers that real work produces stay far below these bounds; past any one
// the answer is shown as its plain text without being parsed at all.
export const MOST_PARSED_LENGTH = 131_072;
export const MOST_PARSED_LINES = 2_000;
// Counted as the characters of the markers and indentation that open a line: each level of a list
// takes at least two, each level of a quote at least one.
const MOST_PARSED_NESTING = 64;
const NESTING_MARKERS = /(?:[ \t>]|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t]))*/y;
// Of the line still open, only its start can tell its nesting, and only up to past the bound.
const OPEN_LINE_HEAD_LENGTH = MOST_PARSED_NESTING + 12;

// Measures the lines of `text`: the count of line breaks and the deepest nesting.
function measureLines(text) {
  let lineBreaks = 0;
  let deepest = 0;
  for (let lineStart = 0; ; lineStart += 1) {
    NESTING_MARKERS.lastIndex = lineStart;
    deepest = Math.max(deepest, NESTING_MARKERS.exec(text)[0].length);
    lineStart = text.indexOf('\n', lineStart);
    if (lineStart < 0) return { lineBreaks, deepest };
    lineBreaks += 1;
  }
}

// Only the text added, after the start of the line it continues, is measured: a streamed answer
// costs its length once, and the web view never has to flatten the whole answer for it.
function addRawText(block, text) {
  block._rawMd += text;
  if (block._plainOnly) return;
  const measured = block._openLineHead + text;
  const { lineBreaks, deepest } = measureLines(measured);
  block._lineBreaks += lineBreaks;
  const openLineStart = measured.lastIndexOf('\n') + 1;
  block._openLineHead = measured.slice(openLineStart, openLineStart + OPEN_LINE_HEAD_LENGTH);
  block._plainOnly = block._rawMd.length > MOST_PARSED_LENGTH || block._lineBreaks >= MOST_PARSED_LINES ||
    deepest > MOST_PARSED_NESTING;
}

function appendHtml(block, html) {
  const fragment = document.createRange().createContextualFragment(html);
  const count = fragment.childNodes.length;
  block.append(fragment);
  return count;
}

function dropOpenTail(block) {
  while (block.childNodes.length > block._closedNodes) block.lastChild.remove();
}

// Plain text only grows: what is shown stays, and only the new text is added.
function showPlainText(block) {
  if (block._plainLength === 0) {
    block.replaceChildren();
    block.classList.add('plain-text');
  }
  block._plainLength = appendInPieces(block, block._rawMd, block._plainLength);
}

// An answer past the bounds above, past its time budget (markup-budget.js), or one that fails to
// parse all the same (nested deeper than the parser's stack reaches), is shown as its plain text
// from then on, so that one hostile answer stops neither the other blocks of its frame nor the
// drawing of a conversation's history.
function showPlainFromNowOn(block) {
  block._plainOnly = true;
  showPlainText(block);
}

// Puts sanitised HTML into the block, timed with its layout against the block's budget, and
// sanitising stopped at it; `strikes`: how many drawings in a row past the budget make it plain
// text.
function putWithinBudget(block, put, strikes) {
  const characters = block._rawMd.length;
  deadline = performance.now() + budgetMs(characters);
  try {
    const within = drawnWithinBudget(characters, () => {
      put();
      if (block.isConnected) void block.offsetHeight;
    });
    block._pastBudget = within ? 0 : block._pastBudget + 1;
  } catch (error) {
    block._pastBudget = error instanceof PastDeadline ? block._pastBudget + 1 : strikes;
  } finally {
    deadline = Infinity;
  }
  if (block._pastBudget >= strikes) showPlainFromNowOn(block);
}

const STREAMED_STRIKES = 2;

// Sanitises the HTML of one answer block, whose elements (with `elementsBefore` already in it)
// count against the bound.
function sanitise(instance, html, elementsBefore) {
  elementsLeft = MOST_ELEMENTS - elementsBefore;
  return instance.sanitize(html);
}

function putTail(block, { closedHtml, closedLength, openHtml }) {
  dropOpenTail(block);
  if (closedLength > 0) {
    block._closedNodes += appendHtml(block, sanitise(purifier, closedHtml, block._closedElements));
    block._closedElements = MOST_ELEMENTS - elementsLeft;
    block._closedLength += closedLength;
  }
  appendHtml(block, sanitise(purifier, openHtml, block._closedElements));
}

// The sanitised nodes themselves go in, rather than written out as markup and parsed a second time.
function putWhole(block, { html }) {
  block.replaceChildren(sanitise(nodePurifier, html, 0));
}

// One conversion at a time per block: text that arrives meanwhile is drawn once it is done.
function drawBlock(block, projectId) {
  if (block._plainOnly) {
    showPlainText(block);
    scrollToBottom(projectId);
    return;
  }
  if (block._converting) {
    block._drawAgain = true;
    return;
  }
  block._converting = true;
  const whole = block._wholeOnly;
  const job = whole ? { kind: 'whole', text: block._rawMd } : { kind: 'tail', text: block._rawMd.slice(block._closedLength) };
  runWithinBudget(job, (result) => {
    block._converting = false;
    if (result.reachesBack) {
      block._wholeOnly = true;
      drawBlock(block, projectId);
      return;
    }
    if (block._plainOnly || result.plain) showPlainFromNowOn(block);
    else putWithinBudget(block, () => (whole ? putWhole(block, result) : putTail(block, result)), STREAMED_STRIKES);
    scrollToBottom(projectId);
    if (block._drawAgain) {
      block._drawAgain = false;
      drawNextFrame(block, projectId);
    }
  });
}

// Chunks that arrive within one frame are drawn together. A hidden window gets no frames, so a
// timer draws them too.
const FRAME_FALLBACK_MS = 100;
const pendingBlocks = new Map();
let drawRequested = false;
let fallbackTimer = null;

export function flushMarkdownChunks() {
  drawRequested = false;
  // Else the timer of a frame already drawn would end the wait of the next one.
  clearTimeout(fallbackTimer);
  const blocks = [...pendingBlocks];
  pendingBlocks.clear();
  for (const [block, projectId] of blocks) drawBlock(block, projectId);
}

function drawNextFrame(block, projectId) {
  pendingBlocks.set(block, projectId);
  if (drawRequested) return;
  drawRequested = true;
  requestAnimationFrame(flushMarkdownChunks);
  fallbackTimer = setTimeout(flushMarkdownChunks, FRAME_FALLBACK_MS);
}

export function appendMarkdownChunk(container, chunk, projectId) {
  const block = lastTextBlock(container);
  addRawText(block, String(chunk ?? ''));
  drawNextFrame(block, projectId);
}

// A message that arrives whole (the conversation's history). Where the conversion is done at once
// (no workers) it is drawn before this returns and the caller scrolls; otherwise the project is
// scrolled once it is drawn.
export function appendMarkdownMessage(container, text, projectId) {
  const block = lastTextBlock(container);
  addRawText(block, String(text ?? ''));
  block._wholeOnly = true;
  if (block._plainOnly) {
    showPlainText(block);
    return;
  }
  runWithinBudget({ kind: 'whole', text: block._rawMd }, (result) => {
    if (result.plain) showPlainFromNowOn(block);
    else putWithinBudget(block, () => putWhole(block, result), 1);
    if (block.isConnected) scrollToBottom(projectId);
  });
}
