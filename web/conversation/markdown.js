// Answers arrive as Markdown in chunks. A text block keeps its whole raw text (`_rawMd`, which the
// marker scan reads) and draws it once per frame. Top-level Markdown blocks that later text can no
// longer change (another block follows them) are drawn once and stay in the DOM; only the open
// tail is drawn again, so a long answer costs time in proportion to its length, and constructs
// that span chunks (a fence opened in one chunk, closed in another) still come out right.
import { Lexer, Marked } from 'marked';
import DOMPurify from 'dompurify';
import { el } from '../foundation/dom.js';
import { hoverTextOf, webAddress } from '../foundation/links.js';
import { escapeHtml, highlightFencedCode } from './code-highlight.js';
import { colourWhenSeen } from './code-in-view.js';
import { scrollToBottom } from './render.js';

// The web view's regular-expression engine runs some of marked's block rules in time that grows
// with the rest of the text, tried at every block: a long answer then takes seconds per chunk.
// Each guard answers "cannot start here" from the block's first lines (no token) and otherwise
// hands over to marked's own rule (false), so the tokens are exactly marked's.
const BLANK_LINE = /\n[ \t]*\n/;
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

// marked's rule of a thematic break, built of repeated groups (`(?:-[\t ]*){3,}`), is one the engine
// tries at every position of the rest of the text, and marked's list rule tests it at every item:
// a list of some thousand items took seconds. Written out, the same rule stops at the first
// position. marked's rule table is shared by every converter, and this page converts only answers.
Lexer.rules.block.gfm.hr = /^ {0,3}(-[\t ]*-[\t ]*-[-\t ]*|_[ \t]*_[ \t]*_[_ \t]*|\*[ \t]*\*[ \t]*\*[*\t ]*)(?:\n+|$)/;

function untilFirstBlankLine(src) {
  const end = src.search(BLANK_LINE);
  return end < 0 ? src : src.slice(0, end + 1);
}

const fastRejectingTokenizer = {
  lheading: (src) => (SETEXT_UNDERLINE.test(untilFirstBlankLine(src)) ? false : undefined),
  hr: (src) => (/^ {0,3}[-_*]/.test(src) ? false : undefined),
  blockquote: (src) => (/^ {0,3}>/.test(src) ? false : undefined),
  html: (src) => (/^ {0,3}</.test(src) ? false : undefined),
  table: (src) => (/^ *[^\n ][^\n]*\n {0,3}[|:-]/.test(src) ? false : undefined),
};

function languageOf(lang) {
  return (lang || '').match(/^\S*/)?.[0] ?? '';
}

function codeBox(language, body, attributes = '') {
  const languageClass = language ? ` language-${escapeHtml(language).replace(/"/g, '&quot;')}` : '';
  return `<pre><code class="hljs${languageClass}"${attributes}>${body}\n</code></pre>\n`;
}

function converter(code) {
  return new Marked({ gfm: true, breaks: true, tokenizer: fastRejectingTokenizer, renderer: { code } });
}

const markdown = converter(({ text, lang }) => {
  const language = languageOf(lang);
  return codeBox(language, highlightFencedCode(text.replace(/\n$/, ''), language));
});

// The converter of messages drawn whole leaves its code blocks as escaped text, each marked with
// this page's own mark and its place in `laterCode`, to be coloured once seen. Raw HTML in an
// answer cannot carry the mark: it is made anew at every page load.
const LATER_CODE = 'data-code-later';
const laterMark = crypto.randomUUID();
let laterCode = [];

const markdownColouredLater = converter(({ text, lang }) => {
  const code = text.replace(/\n$/, '');
  const language = languageOf(lang);
  laterCode.push({ code, language });
  return codeBox(language, escapeHtml(code), ` ${LATER_CODE}="${laterMark}-${laterCode.length - 1}"`);
});

export { markdown as markdownConverter };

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
const ANSWER_ATTRIBUTES = [
  'align', 'checked', 'class', 'colspan', 'disabled', 'href', 'open', 'rowspan', 'start', 'type', LATER_CODE,
];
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

// The page's own instances, so that nothing else can change the configuration they sanitise
// with; the configuration is settled once, because given none, every call builds its sets of
// allowed tags and attributes anew, which costs more than sanitising a whole message.
function answerPurifier(extra = {}) {
  const instance = DOMPurify();
  instance.setConfig({ ...ANSWER_CONFIG, ...extra });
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

function renderMarkdown(rawMarkdown) {
  return purifier.sanitize(markdown.parse(rawMarkdown));
}

function renderTokens(tokens) {
  return purifier.sanitize(markdown.parser(Object.assign(tokens, { links: {} })));
}

function lastTextBlock(container) {
  const last = container.lastElementChild;
  if (last && last.classList.contains('text-block')) return last;
  const block = el('div', { className: 'text-block' });
  block._rawMd = '';
  block._lineBreaks = 0;
  block._openLineHead = '';
  block._closedLength = 0;
  block._closedNodes = 0;
  block._wholeOnly = false;
  block._plainOnly = false;
  block._plainLength = 0;
  container.append(block);
  return block;
}

// The parser's time grows with an answer's length and, far faster, with its nesting (lists in
// lists, quotes in quotes), and laying out what it makes grows with the elements it makes, about
// one per line at most. All of it runs on the window's one thread. Answers that real work produces
// stay far below these bounds; past any one the answer is shown as its plain text, so that no
// answer holds the window for more than a moment.
const MOST_PARSED_LENGTH = 131_072;
const MOST_PARSED_LINES = 2_000;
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

// A block of one HTML comment, as the hidden markers in answers are, encloses nothing.
function isLoneComment(token) {
  const raw = token.raw.trim();
  return raw.startsWith('<!--') && raw.indexOf('-->') === raw.length - 3;
}

// Nothing in the tail may reach back into the blocks above: link definitions resolve references
// anywhere in the answer, and an HTML block's tags may enclose what follows once sanitised as a
// whole. Such an answer is drawn whole from then on.
function reachesBack(tokens) {
  return Object.keys(tokens.links).length > 0 ||
    tokens.some((token) => token.type === 'def' || (token.type === 'html' && !isLoneComment(token)));
}

// The tail's blocks before its last one are closed: text still to come can only extend the last.
// They are taken only where their tokens are exactly the text they came from.
function closedTokens(tokens, tail) {
  let open = tokens.length - 1;
  while (open > 0 && tokens[open].type === 'space') open -= 1;
  const closed = tokens.slice(0, Math.max(open, 0));
  return tail.startsWith(closed.map((token) => token.raw).join('')) ? closed : [];
}

function drawWhole(block) {
  block._wholeOnly = true;
  block.innerHTML = renderMarkdown(block._rawMd);
}

// Plain text goes into pieces of about this many characters, each ending at a line break where
// one comes soon enough, so that the web view lays out only the pieces in view: megabytes of text
// in one element take it seconds.
const PLAIN_PIECE_LENGTH = 16_384;

function isFullPiece(shown) {
  return shown.length >= 2 * PLAIN_PIECE_LENGTH || (shown.length >= PLAIN_PIECE_LENGTH && shown.endsWith('\n'));
}

function pieceEnd(text, from, pieceLength) {
  const hardEnd = Math.min(text.length, from + 2 * PLAIN_PIECE_LENGTH - pieceLength);
  const lineBreak = text.indexOf('\n', from + Math.max(0, PLAIN_PIECE_LENGTH - pieceLength - 1));
  return lineBreak >= 0 && lineBreak < hardEnd ? lineBreak + 1 : hardEnd;
}

// Plain text only grows: what is shown stays, and only the new text is added.
function showPlainText(block) {
  if (block._plainLength === 0) {
    block.replaceChildren();
    block.classList.add('plain-text');
  }
  const text = block._rawMd;
  while (block._plainLength < text.length) {
    let piece = block.lastElementChild;
    let shown = piece ? piece.textContent : '';
    if (!piece || isFullPiece(shown)) {
      piece = block.appendChild(el('div'));
      shown = '';
    }
    const end = pieceEnd(text, block._plainLength, shown.length);
    piece.append(text.slice(block._plainLength, end));
    block._plainLength = end;
  }
}

// An answer past the bounds above, or one that fails to parse all the same (nested deeper than the
// parser's stack reaches), is shown as its plain text from then on, so that one hostile answer
// stops neither the other blocks of its frame nor the drawing of a conversation's history.
function drawOrShowPlain(block, draw) {
  if (!block._plainOnly) {
    try {
      draw(block);
      return;
    } catch {
      block._plainOnly = true;
    }
  }
  showPlainText(block);
}

function drawBlock(block) {
  if (block._wholeOnly) return drawWhole(block);
  const tail = block._rawMd.slice(block._closedLength);
  const tokens = markdown.lexer(tail);
  if (reachesBack(tokens)) return drawWhole(block);
  const closed = closedTokens(tokens, tail);
  dropOpenTail(block);
  if (closed.length > 0) {
    block._closedNodes += appendHtml(block, renderTokens(closed));
    block._closedLength += closed.reduce((length, token) => length + token.raw.length, 0);
  }
  appendHtml(block, renderTokens(tokens.slice(closed.length)));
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
  for (const [block, projectId] of blocks) {
    drawOrShowPlain(block, drawBlock);
    scrollToBottom(projectId);
  }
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

function drawColouringLater(block) {
  laterCode = [];
  block.replaceChildren(nodePurifier.sanitize(markdownColouredLater.parse(block._rawMd)));
  const code = laterCode;
  laterCode = [];
  for (const element of block.querySelectorAll(`code[${LATER_CODE}^="${laterMark}-"]`)) {
    const place = Number(element.getAttribute(LATER_CODE).slice(laterMark.length + 1));
    element.removeAttribute(LATER_CODE);
    colourWhenSeen(element, code[place].code, code[place].language);
  }
}

// A message that arrives whole (the conversation's history) is drawn at once, its code coloured
// once seen; the caller scrolls.
export function appendMarkdownMessage(container, text) {
  const block = lastTextBlock(container);
  addRawText(block, String(text ?? ''));
  block._wholeOnly = true;
  drawOrShowPlain(block, drawColouringLater);
}
