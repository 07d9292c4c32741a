// Turning an answer's Markdown, or a piece of code, into HTML. Nothing here touches the page, so
// that it can run apart from the window's thread (markup-worker.js) where its time cannot hold it.
import { Lexer, Marked } from 'marked';
import { escapeHtml, highlightCode, highlightFencedCode } from './code-highlight.js';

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

function codeBox(language, body) {
  const languageClass = language ? ` language-${escapeHtml(language).replace(/"/g, '&quot;')}` : '';
  return `<pre><code class="hljs${languageClass}">${body}\n</code></pre>\n`;
}

export const markdown = new Marked({
  gfm: true,
  breaks: true,
  tokenizer: fastRejectingTokenizer,
  renderer: {
    code: ({ text, lang }) => {
      const language = languageOf(lang);
      return codeBox(language, highlightFencedCode(text.replace(/\n$/, ''), language));
    },
  },
});

// What the window's HTML parser and layout make of raw HTML can grow far faster than its text: a
// formatting element left open (`<b x=1>`, each with other attributes) is made again in every
// paragraph that follows, so a few kilobytes become millions of elements. Markdown itself closes
// all it opens; past this many formatting elements left open at once the markup goes no further.
const MOST_OPEN_FORMATTING = 8;
const FORMATTING_TAG = /<(\/?)(a|b|big|code|em|font|i|nobr|s|small|strike|strong|tt|u)(?=[\s/>])/gi;

function leavesTooMuchOpen(html) {
  const open = new Map();
  let total = 0;
  for (const [, closing, name] of html.matchAll(FORMATTING_TAG)) {
    const tag = name.toLowerCase();
    const count = open.get(tag) ?? 0;
    if (closing) {
      if (count > 0) {
        open.set(tag, count - 1);
        total -= 1;
      }
    } else {
      open.set(tag, count + 1);
      total += 1;
      if (total > MOST_OPEN_FORMATTING) return true;
    }
  }
  return false;
}

// Laying out an answer costs time with each element it makes: past this many the answer is shown
// as plain text (the costliest elements measured, thousands of inline ones with no space between
// them, took about 0.07 ms each to lay out on an idle machine, and reading thousands of links'
// addresses while sanitising costs as much). Counted here on the markup, before the window parses
// any of it, and again where it is sanitised, on what the window's parser made of it.
export const MOST_ELEMENTS = 5_000;
const START_TAG = /<[a-z]/gi;

function bounded(html) {
  if (leavesTooMuchOpen(html)) throw new Error('formatting elements left open');
  let tags = 0;
  for (START_TAG.lastIndex = 0; START_TAG.test(html);) {
    tags += 1;
    if (tags > MOST_ELEMENTS) throw new Error('too many elements');
  }
  return html;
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

function tokensHtml(tokens) {
  return bounded(markdown.parser(Object.assign(tokens, { links: {} })));
}

// The open tail of a streamed answer: the HTML of its closed blocks (and the length of their
// text), which later text can no longer change, and of its open last block.
function convertTail({ text }) {
  const tokens = markdown.lexer(text);
  if (reachesBack(tokens)) return { reachesBack: true };
  const closed = closedTokens(tokens, text);
  return {
    closedHtml: closed.length > 0 ? tokensHtml(closed) : '',
    closedLength: closed.reduce((length, token) => length + token.raw.length, 0),
    openHtml: tokensHtml(tokens.slice(closed.length)),
  };
}

function convertWhole({ text }) {
  return { html: bounded(markdown.parse(text)) };
}

const JOBS = {
  tail: convertTail,
  whole: convertWhole,
  code: ({ code, language }) => ({ html: highlightCode(code, language) }),
};

// One job's result, or { plain: true } where its text is to be shown as it is: markup whose cost
// in the window has no bound, or an answer that fails to parse (nested deeper than the parser's
// stack reaches).
export function runMarkupJob(job) {
  try {
    return JOBS[job.kind](job);
  } catch {
    return { plain: true };
  }
}
