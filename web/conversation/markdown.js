// Answers arrive as Markdown in chunks; a text block always re-renders its whole raw text so that
// constructs spanning chunks (a fence opened in one chunk, closed in another) come out right.
import { Marked } from 'marked';
import DOMPurify from 'dompurify';
import { el } from '../foundation/dom.js';
import { escapeHtml, highlightFencedCode } from './code-highlight.js';
import { scrollToBottom } from './render.js';

// The web view's regular-expression engine runs some of marked's block rules in time that grows
// with the rest of the text, tried at every block: a long answer then takes seconds per chunk.
// Each guard answers "cannot start here" from the block's first lines (no token) and otherwise
// hands over to marked's own rule (false), so the tokens are exactly marked's.
const BLANK_LINE = /\n[ \t]*\n/;
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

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

const markdown = new Marked({
  gfm: true,
  breaks: true,
  tokenizer: fastRejectingTokenizer,
  renderer: {
    code({ text, lang }) {
      const language = (lang || '').match(/^\S*/)?.[0] ?? '';
      const languageClass = language ? ` language-${escapeHtml(language).replace(/"/g, '&quot;')}` : '';
      const body = highlightFencedCode(text.replace(/\n$/, ''), language);
      return `<pre><code class="hljs${languageClass}">${body}\n</code></pre>\n`;
    },
  },
});

export { markdown as markdownConverter };

function renderMarkdown(rawMarkdown) {
  return DOMPurify.sanitize(markdown.parse(rawMarkdown));
}

function lastTextBlock(container) {
  const last = container.lastElementChild;
  if (last && last.classList.contains('text-block')) return last;
  const block = el('div', { className: 'text-block' });
  block._rawMd = '';
  container.append(block);
  return block;
}

export function appendMarkdownChunk(container, chunk, projectId) {
  const block = lastTextBlock(container);
  block._rawMd += String(chunk ?? '');
  block.innerHTML = renderMarkdown(block._rawMd);
  scrollToBottom(projectId);
}
