// DOMPurify cannot walk happy-dom's nodes, so the drawn history is checked in jsdom, with an
// intersection observer played by hand.
// @vitest-environment jsdom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import DOMPurify from 'dompurify';
import { loadConversationView, addProjects, runFramesImmediately, stopTheBudgetClock } from './test-fixture.js';

class HandPlayedObserver {
  static latest = null;

  constructor(callback) {
    this.callback = callback;
    this.targets = new Set();
    HandPlayedObserver.latest = this;
  }

  observe(target) { this.targets.add(target); }

  unobserve(target) { this.targets.delete(target); }

  disconnect() { this.targets.clear(); }

  // Reports the given targets as come into view, and every other one as out of it.
  show(shown) {
    const entries = [...this.targets].map((target) => ({ target, isIntersecting: shown.includes(target) }));
    this.callback(entries, this);
  }
}

let view;
const conversation = () => document.getElementById('conv-p1');
const observer = () => HandPlayedObserver.latest;
const codeBlocks = () => [...conversation().querySelectorAll('pre > code')];

beforeEach(async () => {
  stopTheBudgetClock();
  HandPlayedObserver.latest = null;
  vi.stubGlobal('IntersectionObserver', HandPlayedObserver);
  view = await loadConversationView();
  addProjects(view.state, [['p1', 'One', '/work/one']]);
  view.tabs.renderTabs();
  view.tabs.showProject('p1');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Answers whose code reaches every way of colouring (the fence's language, detection, indented
// code, code nested in a list) and raw HTML that looks like a code block.
const ANSWERS = [
  'Fix:\n\n```js\nconst a = 1 < 2 && "x";\n```\n\nand\n\n```python\ndef f(x):\n    return x\n```',
  'Detected:\n\n```\n{ "name": "velmo", "n": [1, 2] }\n```\n\n```cobol\nSELECT id FROM users WHERE a < 3;\n```',
  '- step\n\n  ```bash\n  npm test && echo "<done>"\n  ```\n\nthen\n\n    indented(code) & <b>more</b>',
  'Raw: <pre><code class="hljs">let x = 1;</code></pre>\n\n<pre><code class="language-js">const y = 2;</code></pre>\n\n```ts\nlet z: number = 3;\n```',
];

// The history as the page drew it before code was coloured only once seen: the whole answer
// converted with the code coloured, then sanitised with DOMPurify's defaults.
function drawnAtOnce(text) {
  const block = document.createElement('div');
  block.innerHTML = DOMPurify.sanitize(view.markup.markdown.parse(text));
  return block;
}

const history = (answers) => answers.flatMap((text, index) => [
  { role: 'user', text: `question ${index}` },
  { role: 'assistant', text },
]);

describe('restored history', () => {
  it('draws dividers, bubbles and answers in order, and scrolls to the end once', () => {
    const frames = runFramesImmediately();
    view.render.appendSystemLog('before');
    view.history.drawHistory([
      { role: 'divider' },
      { role: 'user', text: '<b>asked</b>\nin two lines' },
      { role: 'assistant', text: '**bold** answer' },
      { role: 'assistant', text: '' },
    ], 'p1');
    const drawn = [...conversation().children].slice(1);
    expect(drawn.map((node) => node.className)).toEqual(['msg-divider', 'msg-user', 'msg-assistant', 'msg-assistant']);
    expect(drawn[1].textContent).toBe('<b>asked</b>\nin two lines');
    expect(drawn[2].querySelector('.text-block strong').textContent).toBe('bold');
    expect(drawn[2].firstElementChild._rawMd).toBe('**bold** answer');
    expect(drawn[3].firstElementChild._rawMd).toBe('');
    expect(frames).toHaveBeenCalledTimes(2);
  });

  it('draws nothing without a conversation', () => {
    document.getElementById('tab-content').replaceChildren();
    view.history.drawHistory([{ role: 'user', text: 'lost' }], 'p1');
    expect(document.querySelectorAll('.msg-user')).toHaveLength(0);
  });
});

describe('code in the history is coloured once seen', () => {
  it.each(ANSWERS.map((text, index) => [index, text]))(
    'answer %i: plain text at first, then exactly as drawn at once',
    (_, text) => {
      view.history.drawHistory(history([text]), 'p1');
      const answer = conversation().querySelector('.text-block');
      const coloured = drawnAtOnce(text);
      expect(answer.querySelector('[class*="hljs-"]')).toBeNull();
      expect(answer.textContent).toBe(coloured.textContent);
      expect(answer.querySelector('[data-code-later]')).toBeNull();
      observer().show([...observer().targets]);
      expect(answer.innerHTML).toBe(coloured.innerHTML);
      expect(observer().targets.size).toBe(0);
    },
  );

  it('colours a block when it comes into view and leaves the others as they are', () => {
    view.history.drawHistory(history([ANSWERS[0], ANSWERS[3]]), 'p1');
    const [first, second, rawLookAlike, otherLookAlike, last] = codeBlocks();
    expect([...observer().targets]).toEqual([first, second, last]);
    expect([rawLookAlike.innerHTML, otherLookAlike.innerHTML]).toEqual(['let x = 1;', 'const y = 2;']);

    observer().show([last]);
    expect(last.querySelector('.hljs-keyword')?.textContent).toBe('let');
    expect(first.querySelector('span')).toBeNull();
    expect([...observer().targets]).toEqual([first, second]);

    observer().show([]);
    expect(second.querySelector('span')).toBeNull();
    observer().show([second]);
    expect(second.querySelector('.hljs-keyword')?.textContent).toBe('def');
    expect([rawLookAlike.innerHTML, otherLookAlike.innerHTML]).toEqual(['let x = 1;', 'const y = 2;']);
  });

  it('colours at once where nothing can tell what is in view', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    view.history.drawHistory(history([ANSWERS[0]]), 'p1');
    const answer = conversation().querySelector('.text-block');
    expect(answer.innerHTML).toBe(drawnAtOnce(ANSWERS[0]).innerHTML);
  });

  it('streamed answers are coloured as they are drawn, seen or not', () => {
    const container = view.render.createAssistantContainer('p1');
    view.markdown.appendMarkdownChunk(container, ANSWERS[0], 'p1');
    view.markdown.flushMarkdownChunks();
    expect(codeBlocks()[0].querySelector('.hljs-keyword')?.textContent).toBe('const');
    expect(observer()).toBeNull();
  });
});
