// Answers arrive as Markdown in chunks; a text block always re-renders its whole raw text so that
// constructs spanning chunks (a fence opened in one chunk, closed in another) come out right.
import { Marked } from 'marked';
import DOMPurify from 'dompurify';
import { el } from '../foundation/dom.js';
import { escapeHtml, highlightFencedCode } from './code-highlight.js';
import { scrollToBottom } from './render.js';

const markdown = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    code({ text, lang }) {
      const language = (lang || '').match(/^\S*/)?.[0] ?? '';
      const languageClass = language ? ` language-${escapeHtml(language).replace(/"/g, '&quot;')}` : '';
      const body = highlightFencedCode(text.replace(/\n$/, ''), language);
      return `<pre><code class="hljs${languageClass}">${body}\n</code></pre>\n`;
    },
  },
});

export function renderMarkdown(rawMarkdown) {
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
