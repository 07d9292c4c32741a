// DOMPurify cannot walk happy-dom's nodes (it reads node names through Node.prototype, where
// happy-dom answers an empty text), so the sanitised Markdown is checked in jsdom.
// @vitest-environment jsdom
import { describe, it, expect, beforeEach, vi } from 'vitest';
import { Lexer, Marked } from 'marked';
import { loadConversationView, addProjects, stopTheBudgetClock } from './test-fixture.js';
import { webAddress } from '../foundation/links.js';

let view;
let container;

beforeEach(async () => {
  stopTheBudgetClock();
  view = await loadConversationView();
  addProjects(view.state, [['p1', 'One', '/work/one']]);
  view.tabs.renderTabs();
  view.tabs.showProject('p1');
  container = view.render.createAssistantContainer('p1');
});

// One frame per step, as when the chunks arrive slower than the screen refreshes.
function stream(steps) {
  for (const step of steps) {
    if (typeof step === 'string') view.markdown.appendMarkdownChunk(container, step, 'p1');
    else view.tools.renderToolBlock(container, step, 'p1');
    view.markdown.flushMarkdownChunks();
  }
}

const webAddressOf = (link) => webAddress(link.getAttribute('href'))?.href;
const textBlocks = () => [...container.querySelectorAll(':scope > .text-block')];

describe('streamed Markdown', () => {
  it.each([
    {
      name: 'bold split across three chunks gives one bold word',
      steps: ['**bo', 'ld wo', 'rd**'],
      blocks: 1,
      check: (blocks) => expect(blocks[0].querySelector('strong')?.textContent).toBe('bold word'),
    },
    {
      name: 'a tool call between chunks starts a second block and breaks the bold',
      steps: ['**bo', 'ld wo', { tool: 'Bash', command: 'ls' }, 'rd**'],
      blocks: 2,
      check: (blocks) => {
        expect(blocks.map((block) => block.querySelector('strong'))).toEqual([null, null]);
        expect(blocks.map((block) => block._rawMd)).toEqual(['**bold wo', 'rd**']);
        expect(container.children[1].classList.contains('tool-block')).toBe(true);
      },
    },
    {
      name: 'a fence opened and closed in different chunks is one code block in its language',
      steps: ['Here:\n```python\ndef f', '(x):\n    return 1\n', '```\nafter'],
      blocks: 1,
      check: (blocks) => {
        const code = blocks[0].querySelectorAll('pre code');
        expect(code).toHaveLength(1);
        expect(code[0].classList.contains('language-python')).toBe(true);
        expect(code[0].querySelector('.hljs-keyword')?.textContent).toBe('def');
        expect(blocks[0].lastElementChild.textContent).toBe('after');
      },
    },
    {
      name: 'line breaks are kept and GitHub tables and strike-through render',
      steps: ['one\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~'],
      blocks: 1,
      check: (blocks) => {
        expect(blocks[0].querySelector('p br')).not.toBeNull();
        expect(blocks[0].querySelectorAll('td')).toHaveLength(2);
        expect(blocks[0].querySelector('del')?.textContent).toBe('gone');
      },
    },
    {
      name: 'raw HTML is sanitised',
      steps: ['<img src="x" onerror="alert(1)"><script>alert(2)</script>', '<a href="javascript:alert(3)">x</a>'],
      blocks: 1,
      check: (blocks) => {
        expect(blocks[0].querySelector('script')).toBeNull();
        expect(blocks[0].querySelector('img, [onerror]')).toBeNull();
        expect(blocks[0].querySelector('a').hasAttribute('href')).toBe(false);
      },
    },
  ])('$name', ({ steps, blocks, check }) => {
    stream(steps);
    const found = textBlocks();
    expect(found).toHaveLength(blocks);
    check(found);
  });

  it('keeps the whole raw Markdown on the block for the marker scan', () => {
    stream(['a <!-- pin ', 'x -->']);
    expect(textBlocks()[0]._rawMd).toBe('a <!-- pin x -->');
  });

  it('draws the chunks of one frame together, at the frame', () => {
    const frames = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    view.markdown.appendMarkdownChunk(container, '**bo', 'p1');
    view.markdown.appendMarkdownChunk(container, 'ld**', 'p1');
    expect(textBlocks()[0].innerHTML).toBe('');
    expect(textBlocks()[0]._rawMd).toBe('**bold**');
    frames.forEach((callback) => callback(0));
    expect(textBlocks()[0].querySelector('strong')?.textContent).toBe('bold');
  });

  it('draws in a hidden window, which gets no frames', () => {
    vi.useFakeTimers();
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    view.markdown.appendMarkdownChunk(container, 'shown *later*', 'p1');
    vi.advanceTimersByTime(100);
    expect(textBlocks()[0].querySelector('em')?.textContent).toBe('later');
    vi.useRealTimers();
  });
});

// Answers that would hold the window while parsed, or overflow the parser's stack: each is shown
// as its plain text, whole, whether it arrives from the history, in one chunk or in small ones.
describe('an answer past what the parser may take', () => {
  const nestedList = (levels) => Array.from({ length: levels }, (_, level) => `${'  '.repeat(level)}- l${level}`).join('\n');
  const shownText = (box) => box.querySelector('.text-block').textContent;
  const drawings = {
    history: (box, text) => view.markdown.appendMarkdownMessage(box, text),
    'one chunk': (box, text) => view.markdown.appendMarkdownChunk(box, text, 'p1'),
    'small chunks': (box, text) => {
      for (let at = 0; at < text.length; at += 7) view.markdown.appendMarkdownChunk(box, text.slice(at, at + 7), 'p1');
    },
  };
  const tooMuch = [
    ['quotes nested deeper than the stack', `${'>'.repeat(5000)} deep\n`],
    ['a 600-level nested list', nestedList(600)],
    ['a list nested 40 levels', nestedList(40)],
    ['quotes nested 70 levels', `${'> '.repeat(70)}deep`],
    ['a list nested 40 levels on one line', `${'- '.repeat(40)}deep`],
    ['text longer than 131,072 characters', `**${'word '.repeat(26_300)}**`],
    ['more than 2,000 lines', `**${'a\n'.repeat(2_000)}**`],
  ];

  it.each(Object.keys(drawings).flatMap((way) => tooMuch.map((row) => [way, ...row])))(
    '%s: %s',
    (way, _, text) => {
      drawings[way](container, text);
      view.markdown.flushMarkdownChunks();
      expect(shownText(container)).toBe(text);
      expect(container.querySelector('.text-block').classList.contains('plain-text')).toBe(true);
      expect(container.querySelectorAll('blockquote, ul, strong')).toHaveLength(0);
    },
  );

  it.each(Object.keys(drawings))('%s: an answer as deep and long as real work makes is drawn', (way) => {
    const code = Array.from({ length: 12 }, (_, level) => `${'    '.repeat(level)}call(${level}) {`).join('\n');
    const text = `${nestedList(8)}\n\n> > quoted twice\n\n\`\`\`js\n${code}\n\`\`\`\n\n${'Long paragraph. '.repeat(5_000)}`;
    drawings[way](container, text);
    view.markdown.flushMarkdownChunks();
    expect(container.querySelectorAll('li')).toHaveLength(8);
    expect(container.querySelectorAll('blockquote blockquote, pre code')).toHaveLength(2);
    expect(container.querySelector('.plain-text')).toBeNull();
  });

  // Pieces of about 16,384 characters, cut after a line break where one comes before twice that.
  it.each(Object.keys(drawings))('%s: goes into pieces that end at line breaks', (way) => {
    const lines = `${'x'.repeat(99)}\n`.repeat(1_000);
    const line = 'y'.repeat(70_000);
    drawings[way](container, `${lines}${line}`);
    view.markdown.flushMarkdownChunks();
    const pieces = [...container.querySelector('.text-block').children].map((piece) => piece.textContent);
    expect(pieces.join('')).toBe(`${lines}${line}`);
    expect(pieces.map((piece) => piece.length)).toEqual([...new Array(6).fill(16_400), 32_768, 32_768, 6_064]);
  });

  it('streamed, is drawn until it passes a bound, then shown whole as plain text', () => {
    const other = view.render.createAssistantContainer('p1');
    stream(['**bold**\n\n']);
    expect(container.querySelector('strong')?.textContent).toBe('bold');
    view.markdown.appendMarkdownChunk(container, `${'> '.repeat(70)}deep\n`, 'p1');
    view.markdown.appendMarkdownChunk(other, '**bold**', 'p1');
    view.markdown.flushMarkdownChunks();
    expect(shownText(container)).toBe(`**bold**\n\n${'> '.repeat(70)}deep\n`);
    expect(container.querySelector('strong')).toBeNull();
    expect(other.querySelector('strong')?.textContent).toBe('bold');
    stream(['more **text**']);
    expect(shownText(container)).toBe(`**bold**\n\n${'> '.repeat(70)}deep\nmore **text**`);
  });
});

// Markup that Claude can copy into an answer from any page or file it reads, and what of it must
// not reach the page. Each is drawn as a streamed answer and as a message of the history.
describe('an answer stays inside its message', () => {
  const drawings = {
    streamed: (text) => stream([text]),
    history: (text) => view.markdown.appendMarkdownMessage(container, text),
  };
  const hostile = [
    ['a style sheet', 'Hi <style>#tab-bar{display:none!important}</style>', 'style', 'Hi'],
    ['a style attribute', '<div style="position:fixed;inset:0;z-index:99">cover</div>', '[style]', 'cover'],
    ['an id of the page', '<div id="dialog-overlay" class="show">fake</div>', '[id]', 'fake'],
    ['a name of the page', '<img name="prompt-input" src="data:,"><a name="settings-model">x</a>', '[name]', 'x'],
    ['the page\'s own look', '<div class="dialog-overlay show modal">x</div>', '[class]', 'x'],
    ['a form', '<form action="http://127.0.0.1:9/phish"><input name="password" type="password"><button>Go</button></form>', 'form, button, [type="password"], [name]', 'Go'],
    ['an image map', '<img src="data:," usemap="#m"><map name="m"><area href="http://127.0.0.1:9/" shape="default"></map>', 'map, area, [usemap]', ''],
    ['head elements', '<base href="http://127.0.0.1:9/"><meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/"><link rel="stylesheet" href="http://127.0.0.1:9/x.css">', 'base, meta, link', ''],
    ['frames and objects', '<iframe src="http://127.0.0.1:9/"></iframe><object data="x"></object><embed src="x"><frameset></frameset>', 'iframe, object, embed, frameset', ''],
    ['an SVG link', '<svg><a href="http://127.0.0.1:9/"><text>svg</text></a><style>*{}</style></svg>', 'svg, a, style', ''],
    ['data attributes', '<div data-id="p1" aria-hidden="true">d</div>', '[data-id], [aria-hidden]', 'd'],
  ];

  it.each(Object.keys(drawings).flatMap((way) => hostile.map((row) => [way, ...row])))(
    '%s: %s is dropped',
    (way, _, markup, dropped, kept) => {
      drawings[way](markup);
      const block = textBlocks()[0];
      expect(block.querySelectorAll(dropped)).toHaveLength(0);
      expect(block.textContent.trim()).toBe(kept);
      expect(document.getElementById('prompt-input').tagName).toBe('TEXTAREA');
    },
  );

  it.each(Object.keys(drawings))('%s: what Markdown makes is kept', (way) => {
    drawings[way]([
      '# Title', '', '- [x] done', '- [ ] open', '', '| a | b |', '|:-:|--:|', '| 1 | 2 |', '',
      '[docs](https://example.com/d)', '',
      '```js', 'const a = 1;', '```', '', '3. three', '', '<details open><summary>More</summary>hidden</details>',
    ].join('\n'));
    view.markdown.flushMarkdownChunks();
    const block = textBlocks()[0];
    expect(block.querySelector('h1').textContent).toBe('Title');
    expect([...block.querySelectorAll('li input')].map((box) => [box.type, box.checked, box.disabled]))
      .toEqual([['checkbox', true, true], ['checkbox', false, true]]);
    expect([...block.querySelectorAll('td')].map((cell) => cell.getAttribute('align'))).toEqual(['center', 'right']);
    expect(block.querySelector('a').outerHTML).toBe('<a href="https://example.com/d" title="https://example.com/d">docs</a>');
    expect(block.querySelector('pre code').className).toBe('hljs language-js');
    expect(block.querySelector('ol').getAttribute('start')).toBe('3');
    expect(block.querySelector('details').hasAttribute('open')).toBe(true);
  });

  // What an answer shows of an image, and of a link, where the link goes, and its hover text.
  it.each(Object.keys(drawings).flatMap((way) => [
    ['a Markdown image from a storage bucket', '![x](https://storage.googleapis.com/b/p.png?d=secret)',
      'x https://storage.googleapis.com/b/p.png?d=secret', ['https://storage.googleapis.com/b/p.png?d=secret']],
    ['an HTML image from a storage host', '<img alt="y" src="https://a.firebasestorage.app/p.png">',
      'y https://a.firebasestorage.app/p.png', ['https://a.firebasestorage.app/p.png']],
    ['an image without alt text, its scheme in capitals', '<img src="HTTPS://X.example/a.png">',
      'https://x.example/a.png', ['https://x.example/a.png']],
    ['an image that is not on the web', '![pic](data:image/png;base64,AA==) <img alt="z" src="/p.png">', 'pic z', []],
    ['an image inside a link', '[![logo](https://x.example/l.png)](https://github.com/o/r)', 'logo', ['https://github.com/o/r']],
    ['a link with a title of its own', '[docs](https://evil.example/d "https://github.com/o/r")', 'docs', ['https://evil.example/d']],
    ['a title inside a link', '<a href="https://evil.example/"><span title="https://github.com/">gh</span></a>', 'gh',
      ['https://evil.example/']],
    ['user information that reads as a host', '[https://github.com@evil.example/](https://github.com@evil.example/)',
      'https://github.com@evil.example/', ['https://github.com@evil.example/'], ['https://evil.example/']],
  ].map((row) => [way, ...row])))('%s: %s', (way, _, markup, text, addresses, hoverTexts = addresses) => {
    drawings[way](markup);
    view.markdown.flushMarkdownChunks();
    const block = textBlocks()[0];
    expect(block.querySelectorAll('img')).toHaveLength(0);
    expect(block.textContent.trim()).toBe(text);
    expect([...block.querySelectorAll('[title]')].map((element) => [element.tagName, element.title]))
      .toEqual(hoverTexts.map((address) => ['A', address]));
    expect([...block.querySelectorAll('a')].map((link) => webAddressOf(link))).toEqual(addresses);
  });

  it('keeps the colouring classes of code and drops every other class', () => {
    stream(['<pre><code class="hljs language-js modal"><span class="hljs-title function_ show">f</span></code></pre>']);
    const code = textBlocks()[0].querySelector('code');
    expect([code.className, code.firstElementChild.className]).toEqual(['hljs language-js', 'hljs-title function_']);
  });

  it('keeps no input but tick boxes, and those disabled', () => {
    stream(['<input type="text" value="typed"> <input type="password"> <input type="checkbox" checked> <input>']);
    expect([...textBlocks()[0].querySelectorAll('input')].map((box) => box.outerHTML))
      .toEqual(['<input type="checkbox" checked="" disabled="">']);
  });
});

// Raw HTML whose cost in the window grows far faster than its text: it is drawn without what
// multiplies the cost, or shown as plain text, streamed or from the history.
// Thousands of elements take the simulated page seconds.
describe('raw HTML reaches the window only in a bounded form', { timeout: 60_000 }, () => {
  const drawings = {
    streamed: (text) => stream([text]),
    history: (text) => view.markdown.appendMarkdownMessage(container, text),
  };
  const openFormatting = (count) => `${Array.from({ length: count }, (_, i) => `<b x=${i}>`).join('')}x\n\npara\n\npara`;

  it.each(Object.keys(drawings))('%s: cells span no rows or columns', (way) => {
    drawings[way]('<table><tr><td rowspan=65534 colspan=999>a</td><td>b</td></tr></table>');
    const cells = [...textBlocks()[0].querySelectorAll('td')];
    expect(cells.map((cell) => cell.textContent)).toEqual(['a', 'b']);
    expect(textBlocks()[0].querySelectorAll('[rowspan], [colspan]')).toHaveLength(0);
  });

  it.each(Object.keys(drawings).flatMap((way) => [
    [way, 'formatting elements left open, 8 at once', openFormatting(8), false],
    [way, 'formatting elements left open, 9 at once', openFormatting(9), true],
    [way, 'formatting elements opened and closed, 1,000 in all', '<b>x</b> <i>y</i> '.repeat(500), false],
    [way, '5,000 elements, the paragraph included', 'x<br>'.repeat(4_999), false],
    [way, '5,001 elements, the paragraph included', 'x<br>'.repeat(5_000), true],
    [way, 'elements that the parser multiplies past 5,000', `<p><b>${'<p>x'.repeat(2_501)}`, true],
  ]))('%s: %s', (way, _, text, plain) => {
    drawings[way](text);
    const block = textBlocks()[0];
    expect(block.classList.contains('plain-text')).toBe(plain);
    if (plain) expect(block.textContent).toBe(text);
  });
});

// A stand-in for the worker: it answers a job only when the test says so.
class HeldWorker {
  static made = [];

  constructor() {
    this.posted = [];
    this.terminated = false;
    HeldWorker.made.push(this);
  }

  postMessage(message) { this.posted.push(message); }

  terminate() { this.terminated = true; }

  ready() { this.onmessage({ data: 'ready' }); }

  // Answers the job it was given last, as the worker would.
  answer() {
    const { id, job } = this.posted.at(-1);
    this.onmessage({ data: { id, result: view.markup.runMarkupJob(job) } });
  }
}

describe('the time budget of an answer', () => {
  const budget = () => import('./markup-budget.js');
  let clock;

  beforeEach(async () => {
    HeldWorker.made = [];
    vi.stubGlobal('Worker', HeldWorker);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    clock = 0;
    performance.now.mockImplementation(() => clock);
    return () => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    };
  });

  const worker = () => HeldWorker.made.at(-1);
  const pastBudgetOf = async (characters) => (await budget()).jobBudgetMs(characters) + 1;

  it('counts from the worker being ready, not from its start', async () => {
    stream(['**bold**']);
    vi.advanceTimersByTime(60_000);
    expect(worker().posted).toEqual([]);
    worker().ready();
    expect(worker().posted).toHaveLength(1);
    worker().answer();
    expect(textBlocks()[0].querySelector('strong')?.textContent).toBe('bold');
  });

  it('a streamed answer whose parse passes it ends the worker and is plain text from then on, the next answer is drawn', async () => {
    stream(['**bold**\n\n']);
    worker().ready();
    worker().answer();
    stream(['*a.'.repeat(100)]);
    const slow = worker();
    vi.advanceTimersByTime(await pastBudgetOf(310));
    expect(slow.terminated).toBe(true);
    expect(textBlocks()[0].classList.contains('plain-text')).toBe(true);
    stream([' more']);
    expect(textBlocks()[0].textContent).toBe(`**bold**\n\n${'*a.'.repeat(100)} more`);

    const next = view.render.createAssistantContainer('p1');
    view.markdown.appendMarkdownChunk(next, '*next*', 'p1');
    view.markdown.flushMarkdownChunks();
    expect(worker()).not.toBe(slow);
    worker().ready();
    worker().answer();
    expect(next.querySelector('em')?.textContent).toBe('next');
    expect(slow.posted).toHaveLength(2);
  });

  it('a message of the history whose parse passes it is plain text, and the messages after it are drawn', async () => {
    view.history.drawHistory([{ role: 'assistant', text: '*a.'.repeat(100) }, { role: 'assistant', text: '**fine**' }], 'p1');
    worker().ready();
    vi.advanceTimersByTime(await pastBudgetOf(300));
    worker().ready();
    worker().answer();
    const [first, second] = document.querySelectorAll('#conv-p1 .text-block');
    expect(first.classList.contains('plain-text')).toBe(true);
    expect(first.textContent).toBe('*a.'.repeat(100));
    expect(second.querySelector('strong')?.textContent).toBe('fine');
  });

  it('a streamed answer whose drawings hold the window past it twice in a row is plain text from then on', async () => {
    const { budgetMs } = await budget();
    stream(['**bold**\n\n']);
    worker().ready();
    worker().answer();
    let holding = false;
    vi.spyOn(textBlocks()[0], 'append').mockImplementation(function append(...nodes) {
      if (holding) clock += budgetMs(200);
      return Element.prototype.append.apply(this, nodes);
    });
    const drawings = [['once **slow**', true], [', then fine', false], [' and **slow**', true], [' and fine', false],
      [' **slow**', true], [' and **slow**', true]];
    for (const [index, [part, holds]] of drawings.entries()) {
      expect(textBlocks()[0].classList.contains('plain-text'), `before ${index}`).toBe(false);
      holding = holds;
      stream([part]);
      worker().answer();
    }
    expect(textBlocks()[0].classList.contains('plain-text')).toBe(true);
    stream([' **after**']);
    expect(worker().posted).toHaveLength(7);
    expect(textBlocks()[0].textContent).toBe(`**bold**\n\n${drawings.map(([part]) => part).join('')} **after**`);
  });

  it('a message whose sanitising runs past its deadline is plain text, one within it is drawn', () => {
    const links = '[a](https://example.com/b) '.repeat(200);
    view.history.drawHistory([{ role: 'assistant', text: links }, { role: 'assistant', text: links }], 'p1');
    worker().ready();
    worker().answer();
    performance.now.mockImplementation(() => {
      clock += 100;
      return clock;
    });
    worker().answer();
    const [first, second] = document.querySelectorAll('#conv-p1 .text-block');
    expect(first.querySelectorAll('a')).toHaveLength(200);
    expect(second.classList.contains('plain-text')).toBe(true);
    expect(second.textContent).toBe(links);
  });

  it('a tool block\'s code is plain text until coloured, and stays so past its budget', async () => {
    const code = `const word = "${'w'.repeat(100_000)}";`;
    view.tools.renderToolBlock(container, { tool: 'Write', file_path: '/x/a.js', content: code }, 'p1');
    view.tools.renderToolBlock(container, { tool: 'Write', file_path: '/x/b.js', content: 'const b = 1;' }, 'p1');
    const [slowBox, fineBox] = container.querySelectorAll('.code-box code');
    expect([slowBox.textContent, fineBox.textContent]).toEqual([code, 'const b = 1;']);
    worker().ready();
    vi.advanceTimersByTime(await pastBudgetOf(code.length));
    worker().ready();
    worker().answer();
    expect(slowBox.querySelector('span')).toBeNull();
    expect(slowBox.textContent).toBe(code);
    expect(fineBox.querySelector('.hljs-keyword')?.textContent).toBe('const');
  });
});

// What the user finally sees of a streamed answer is exactly the whole answer drawn at once,
// wherever the chunks were cut; closed blocks are drawn once and kept.
// Every cut of every sample is a few hundred renders: more than the default time-out allows
// on a busy machine.
describe('streamed Markdown equals the whole answer drawn at once', { timeout: 60_000 }, () => {
  const answers = {
    'paragraphs and soft breaks': 'First line\nsecond line\n\nNext paragraph with **bold** and `code`.\n\n\nLast.',
    'headings, setext and rules': '# Title\n\nIntro\n\nSub\n---\ntext\n\n***\n\n## Two\nafter heading\n',
    'lists tight, loose, nested, ordered': '- a\n- b\n  - nested\n    more\n- c\n\n1. one\n2. two\n\n   continued\n3. three\n\n* star\n\ntext',
    'fences and indented code': 'Run:\n\n```bash\nnpm test\n\nnpm run build\n```\n\n    indented code\n    more\n\n~~~\nraw ~~~ inside\n~~~\nafter',
    'tables and quotes': '| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\n> quoted\ncontinued\n>\n> > nested\n\nend',
    'a paragraph right before a list or fence': 'Steps:\n- one\n- two\nText\n```js\nconst a = 1;\n```\nTail',
    'reference links defined later': 'See [the docs][d] and [x].\n\nMore text.\n\n[d]: https://example.com/docs\n[x]: https://example.com/x "X"',
    'raw HTML blocks': '<details>\n<summary>More</summary>\n\nhidden *text*\n\n</details>\n\nvisible <b>bold</b>',
    'carriage returns': 'one\r\ntwo\r\n\r\n- a\r\n- b\r\n',
    'markers in the text': 'Done.\n<!-- PIN:NOTE: keep this -->\n\n<!-- HISTORY: fixed the build -->\nBye',
  };

  // White space between the top-level blocks of a text block is not drawn; a hidden marker drawn
  // on its own leaves none behind.
  function shownHtml(target) {
    const block = target.firstElementChild;
    for (const node of [...block.childNodes]) {
      if (node.nodeType === Node.TEXT_NODE && node.textContent.trim() === '') node.remove();
    }
    target.remove();
    return block.innerHTML;
  }

  function wholeRender(text) {
    const target = view.render.createAssistantContainer('p1');
    view.markdown.appendMarkdownMessage(target, text, 'p1');
    return shownHtml(target);
  }

  function streamedRender(chunks) {
    const target = view.render.createAssistantContainer('p1');
    for (const chunk of chunks) {
      view.markdown.appendMarkdownChunk(target, chunk, 'p1');
      view.markdown.flushMarkdownChunks();
    }
    return shownHtml(target);
  }

  it.each(Object.entries(answers))('%s, cut at every position', (_, text) => {
    const expected = wholeRender(text);
    for (let cut = 1; cut < text.length; cut += 1) {
      expect(streamedRender([text.slice(0, cut), text.slice(cut)]), `cut at ${cut}`).toBe(expected);
    }
  });

  it.each(Object.entries(answers))('%s, one character at a time', (_, text) => {
    expect(streamedRender([...text])).toBe(wholeRender(text));
  });

  it.each([
    ['a paragraph', ['# Title\n\nfirst paragraph\n\nsecond', ' paragraph grows'], 'second paragraph grows'],
    ['a list item just begun', ['# Title\n\nfirst paragraph\n\n1. ', 'item\n2. more'], 'item\nmore'],
  ])('keeps closed blocks in the DOM as they are while %s grows', (_, chunks, grown) => {
    stream(chunks.slice(0, 1));
    const [heading, paragraph] = textBlocks()[0].children;
    stream(chunks.slice(1));
    const children = [...textBlocks()[0].children];
    expect(children[0]).toBe(heading);
    expect(children[1]).toBe(paragraph);
    expect(children[2].textContent.trim()).toBe(grown);
  });
});

describe('code colouring', () => {
  it.each([
    ['a registered name', 'const a = 1;', 'js', /<span class="hljs-keyword">const<\/span>/],
    ['an unregistered name', '<b>x</b> & y', 'cobol', /^&lt;b&gt;x&lt;\/b&gt; &amp; y$/],
    ["a grammar's own alias that the page does not register", 'const a = 1;', 'jsx', /^const a = 1;$/],
    ['no name', 'const a = 1;', '', /^const a = 1;$/],
  ])('highlightCode with %s', (_, code, language, expected) => {
    expect(view.highlight.highlightCode(code, language)).toMatch(expected);
  });

  it('knows exactly the 21 names and detects only among them', () => {
    const { hljs } = view.highlight;
    const names = ['javascript', 'js', 'typescript', 'ts', 'python', 'py', 'rust', 'bash', 'sh', 'shell', 'json',
      'css', 'html', 'xml', 'yaml', 'yml', 'sql', 'dart', 'markdown', 'md', 'diff'];
    expect(names.every((name) => hljs.getLanguage(name))).toBe(true);
    for (const other of ['jsx', 'tsx', 'rs', 'zsh', 'svg', 'patch', 'c', 'go', 'plaintext']) {
      expect(hljs.getLanguage(other)).toBeUndefined();
    }
    expect(hljs.listLanguages()).toHaveLength(13);
  });

  describe('a grammar that throws', () => {
    beforeEach(() => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      vi.spyOn(console, 'log').mockImplementation(() => {});
      view.highlight.hljs.registerLanguage('boom', () => ({
        contains: [{ begin: /./, 'on:begin': () => { throw new Error('grammar failure'); } }],
      }));
      return () => view.highlight.hljs.unregisterLanguage('boom');
    });

    it('gives escaped text in a tool block', () => {
      expect(view.highlight.highlightCode('if (a < b) x();', 'boom')).toBe('if (a &lt; b) x();');
    });

    it('falls back to detection among the registered grammars in Markdown', () => {
      stream(['```boom\nfunction f() { return null; }\nconst x = 1;\n```']);
      const code = textBlocks()[0].querySelector('pre code');
      expect(code.querySelector('.hljs-keyword')).not.toBeNull();
    });
  });
});

describe('the fast-rejecting block rules', () => {
  // Every construct whose rule is guarded, next to look-alikes that must not change.
  const corpus = [
    'Title\n=====\n\nSub\n---\ntext',
    'two lines\nof title\n  ===  \n\npara',
    'para\n\n---\n\n***\n\n_ _ _\n\n- - -\n\n   ---\n\n    ---',
    '- item\n- item 2\n\n* star\n\n+ plus\n\n1. one\n2) two',
    '> quote\ncontinued\n> > nested\n\n   > indented quote',
    '<div>\n*html*\n</div>\n\n<!-- comment -->\n\n   <span>inline start</span>\n\n<custom-tag a="1">x</custom-tag>',
    '| a | b |\n|:--|--:|\n| 1 | 2 |\n\na | b\n- | -\n1 | 2\n\nno table\n|-\n\nnot\n  :--|',
    'para\n| h |\n|---|\n| c |',
    'line one\nline two\n   \n===\n',
    'text\n-\nmore',
    'tab\tline\n\t\n---\n',
    '\n\n  \n# heading\n```js\nconst a = 1;\n```\n~~~\nraw\n~~~',
  ];

  it('the thematic break rule matches exactly what marked\'s own does', () => {
    const marked = /^ {0,3}((?:-[\t ]*){3,}|(?:_[ \t]*){3,}|(?:\*[ \t]*){3,})(?:\n+|$)/;
    const lines = ['---', ' - - -', '   ***\n\n\nx', '    ---', '__ _\t_  \n', '--', '- item\n---', '-*-', '***a',
      '- - - -  ', '_____', '* * *\r\n', '\t---', '-\t-\t-'];
    for (const line of lines) expect(Lexer.rules.block.gfm.hr.exec(line), line).toEqual(marked.exec(line));
  });

  it.each(corpus.map((text, index) => [index, text]))('sample %i tokenises exactly as marked does', (_, text) => {
    const reference = new Marked({ gfm: true, breaks: true });
    expect(view.markup.markdown.lexer(text)).toEqual(reference.lexer(text));
  });
});
