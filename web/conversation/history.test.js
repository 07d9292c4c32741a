// DOMPurify cannot walk happy-dom's nodes, so the drawn history is checked in jsdom.
// @vitest-environment jsdom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import DOMPurify from 'dompurify';
import { loadConversationView, addProjects, runFramesImmediately, stopTheBudgetClock } from './test-fixture.js';

let view;
const conversation = () => document.getElementById('conv-p1');

beforeEach(async () => {
  stopTheBudgetClock();
  view = await loadConversationView();
  addProjects(view.state, [['p1', 'One', '/work/one']]);
  view.tabs.renderTabs();
  view.tabs.showProject('p1');
});

afterEach(() => {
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

// The whole answer converted with its code coloured, then sanitised with DOMPurify's defaults.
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

describe('code in the history', () => {
  it.each(ANSWERS.map((text, index) => [index, text]))('answer %i is coloured as it is drawn', (_, text) => {
    view.history.drawHistory(history([text]), 'p1');
    expect(conversation().querySelector('.text-block').innerHTML).toBe(drawnAtOnce(text).innerHTML);
  });
});
