import { describe, it, expect, beforeEach } from 'vitest';
import { loadConversationView, addProjects, stopTheBudgetClock } from './test-fixture.js';
import { unusableTexts } from '../test-support/stored-values.js';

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

function draw(event) {
  view.tools.renderToolBlock(container, event, 'p1');
  return container.lastElementChild;
}

const part = (block, selector) => block.querySelector(selector);
const texts = (block, selector) => [...block.querySelectorAll(selector)].map((node) => node.textContent);

describe('tool blocks', () => {
  it.each([
    {
      name: 'Write is coloured by the extension, also in upper case',
      event: { tool: 'Write', file_path: 'src/App.TSX', content: 'const x: number = 1;' },
      name_: 'Write', detail: 'src/App.TSX',
      check: (block) => {
        expect(texts(block, '.tool-path')).toEqual(['src/App.TSX']);
        expect(part(block, '.code-box code .hljs-keyword')?.textContent).toBe('const');
      },
    },
    {
      name: 'Write to a path without a known extension is plain escaped text',
      event: { tool: 'Write', file_path: 'Makefile', content: 'const <b>x</b>' },
      name_: 'Write', detail: 'Makefile',
      check: (block) => {
        const code = part(block, '.code-box code');
        expect(code.children).toHaveLength(0);
        expect(code.textContent).toBe('const <b>x</b>');
      },
    },
    {
      name: 'Write without content shows its input as JSON',
      event: { tool: 'Write', file_path: 'a.txt', input: { file_path: 'a.txt' } },
      name_: 'Write', detail: 'a.txt',
      check: (block) => {
        expect(part(block, '.code-box code').textContent).toBe('{\n  "file_path": "a.txt"\n}');
      },
    },
    {
      name: 'Edit with only a two-line new_string',
      event: { tool: 'Edit', file_path: 'a.py', new_string: 'one\ntwo' },
      name_: 'Edit', detail: 'a.py',
      check: (block) => {
        expect(texts(block, '.diff-new')).toEqual(['+ one', '+ two']);
        expect(texts(block, '.diff-old')).toEqual([]);
      },
    },
    {
      name: 'Edit lists all old lines before all new lines',
      event: { tool: 'MultiEdit', file_path: 'a.py', old_string: 'a\nb', new_string: 'c' },
      name_: 'MultiEdit', detail: 'a.py',
      check: (block) => {
        expect(texts(block, '.diff-box > div')).toEqual(['- a', '- b', '+ c']);
      },
    },
    {
      name: 'Edit with neither string',
      event: { tool: 'Edit', file_path: 'a.py', old_string: '', input: {} },
      name_: 'Edit', detail: 'a.py',
      check: (block) => expect(part(block, '.diff-box').textContent).toBe('(no diff data)'),
    },
    {
      name: 'Bash shows the command',
      event: { tool: 'Bash', command: 'rm -rf <dir> && ls' },
      name_: 'Bash', detail: 'rm -rf <dir> && ls',
      check: (block) => expect(texts(block, '.tool-cmd')).toEqual(['rm -rf <dir> && ls']),
    },
    {
      name: 'Read: the path wins over the command',
      event: { tool: 'Read', file_path: '/a/b.js', command: 'cat b.js' },
      name_: 'Read', detail: '/a/b.js',
      check: (block) => expect(texts(block, '.tool-path')).toEqual(['/a/b.js']),
    },
    {
      name: 'Glob shows its pattern',
      event: { tool: 'Glob', pattern: '**/*.md' },
      name_: 'Glob', detail: '**/*.md',
      check: (block) => expect(texts(block, '.tool-path')).toEqual(['**/*.md']),
    },
    {
      name: 'Grep with a query alone',
      event: { tool: 'Grep', query: 'TODO' },
      name_: 'Grep', detail: 'TODO',
      check: (block) => expect(texts(block, '.tool-path')).toEqual(['TODO']),
    },
    {
      name: 'an unknown tool shows its input as JSON',
      event: { tool: 'WebFetch', query: 'x', input: { url: 'https://example.test', n: 2 } },
      name_: 'WebFetch', detail: 'x',
      check: (block) => {
        const code = part(block, '.code-box code');
        expect(code.textContent).toBe('{\n  "url": "https://example.test",\n  "n": 2\n}');
        expect(code.querySelector('.hljs-attr')).not.toBeNull();
      },
    },
    {
      name: 'a missing tool name is drawn as "unknown", with no input an empty body',
      event: { command: 'x', input: null },
      name_: 'unknown', detail: 'x',
      check: (block) => expect(part(block, '.tool-body').childElementCount).toBe(0),
    },
    {
      name: 'a question tool without questions has an empty body',
      event: { tool: 'AskUserQuestion', input: { prompt: 'x' } },
      name_: 'AskUserQuestion', detail: '',
      check: (block) => expect(part(block, '.tool-body').childElementCount).toBe(0),
    },
    {
      name: 'markup in a detail stays characters',
      event: { tool: 'Read', file_path: '<img src=x onerror=alert(1)>' },
      name_: 'Read', detail: '<img src=x onerror=alert(1)>',
      check: (block) => expect(block.querySelector('img')).toBeNull(),
    },
  ])('$name', ({ event, name_, detail, check }) => {
    const block = draw(event);
    expect(block.className).toBe('tool-block');
    expect(part(block, '.tool-name').textContent).toBe(name_);
    expect(part(block, '.tool-detail').textContent).toBe(detail);
    check(block);
  });

  it('opens by the setting at drawing time and toggles on a header click', () => {
    window.velmoSettings.toolBlocksExpanded = true;
    const open = draw({ tool: 'Bash', command: 'ls' });
    window.velmoSettings.toolBlocksExpanded = false;
    const closed = draw({ tool: 'Bash', command: 'ls' });
    expect([open.classList.contains('open'), closed.classList.contains('open')]).toEqual([true, false]);
    part(closed, '.tool-header').click();
    expect(closed.classList.contains('open')).toBe(true);
  });
});

describe('question cards', () => {
  const question = (text, labels) => ({
    question: text,
    options: labels.map((label) => ({ label, description: `about ${label}` })),
  });

  it('numbers options across the questions of a card and remembers their labels', () => {
    draw({ tool: 'AskUserQuestion', input: { questions: [question('Colour?', ['Red', 'Blue']), question('Size?', ['S', 'M', 'L'])] } });
    const card = container.lastElementChild;
    expect(card.className).toBe('question-card');
    expect(container.querySelector('.tool-block')).toBeNull();
    expect(texts(card, '.question-header')).toEqual(['❓ Colour?', '❓ Size?']);
    expect(texts(card, '.option-number')).toEqual(['1', '2', '3', '4', '5']);
    expect(texts(card, '.option-description')[3]).toBe('about M');
    expect(window._lastQuestionOptions).toEqual(['Red', 'Blue', 'S', 'M', 'L']);
  });

  it('a later card starts again at 1 and replaces the labels; a question without options adds none', () => {
    draw({ tool: 'AskUserQuestion', input: { questions: [question('A?', ['x', 'y'])] } });
    draw({ tool: 'AskUserQuestion', input: { questions: [{ question: '<b>Free?</b>' }, question('B?', ['z'])] } });
    const card = container.lastElementChild;
    expect(texts(card, '.option-number')).toEqual(['1']);
    expect(card.querySelector('b')).toBeNull();
    expect(texts(card, '.question-header')[0]).toBe('❓ <b>Free?</b>');
    expect(window._lastQuestionOptions).toEqual(['z']);
  });

  it.each(unusableTexts)('a question or label that is %s is drawn empty, and the card still draws', (_, value) => {
    draw({ tool: 'AskUserQuestion', input: { questions: [{ question: value, options: [{ label: value }, { label: 'Keep' }] }] } });
    const card = container.lastElementChild;
    expect(texts(card, '.question-header')).toEqual(['❓ ']);
    expect(texts(card, '.option-label')).toEqual(['', 'Keep']);
    expect(window._lastQuestionOptions).toEqual(['', 'Keep']);
  });
});
