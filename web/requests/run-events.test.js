import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadRequests } from './test-fixture.js';
import { addProjects } from '../conversation/test-fixture.js';

const firestore = vi.hoisted(() => ({ current: null }));
vi.mock('firebase/firestore', async () => {
  const { firestoreMocks: make } = await import('./test-fixture.js');
  firestore.current = make();
  return firestore.current.module;
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));

let view;
let state;

// A project in the middle of a run: its StatusMessage exists.
function startRun(projectId) {
  const run = view.state.ensureTabState(projectId);
  view.requests.status.startStatus(run, { path: `projects/${projectId}/messages/status` });
  return run;
}

const send = (...events) => events.forEach((event) => view.requests.events.handleRunEvent(event, 'P'));
const steps = () => state.currentSteps.map((step) => [step.text, step.done]);
const statusWrites = () => firestore.current.writes.filter((write) => write.path.endsWith('/status'));
const logs = () => [...state.conversationEl.querySelectorAll('.system-log')].map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));
const activity = () => document.getElementById('activity-text').textContent;
const todoPanelShown = () => document.getElementById('todo-panel').classList.contains('visible');

beforeEach(async () => {
  vi.useFakeTimers();
  view = await loadRequests();
  firestore.current.writes.length = 0;
  addProjects(view.state, [['P', 'Alpha', '/p'], ['Q', 'Beta', '/q']]);
  state = startRun('P');
  view.tabs.showProject('P');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('status steps', () => {
  const cases = [
    {
      name: 'text before a tool titles the step with its first line',
      events: [
        { type: 'text', content: '\n\n## Fixing the **login** `bug`\nmore detail' },
        { type: 'tool_use', tool: 'Edit', file_path: '/p/src/login.js' },
      ],
      steps: [['Fixing the login bug', false]],
    },
    {
      name: 'a tool with no text before it is its own step, the detail cut to its last 40',
      events: [{ type: 'tool_use', tool: 'Read', file_path: `/p/${'d'.repeat(43)}/file.js` }],
      steps: [[`Read ...${`${'d'.repeat(43)}/file.js`.slice(-40)}`, false]],
    },
    {
      name: 'each new step closes the open one; the result closes the last',
      events: [
        { type: 'tool_use', tool: 'Bash', command: 'npm test' },
        { type: 'text', content: 'All green.' },
        { type: 'tool_use', tool: 'Grep', pattern: 'TODO' },
        { type: 'result', is_error: false, text: 'done' },
      ],
      steps: [['Bash npm test', true], ['All green.', true]],
    },
    {
      name: 'blank text before a tool gives no step at all',
      events: [{ type: 'text', content: ' \n ' }, { type: 'tool_use', tool: 'Glob', pattern: '*.js' }],
      steps: [],
    },
    {
      name: 'a marker still open when a tool starts gives no step',
      events: [{ type: 'text', content: '<!-- PIN:CRED: sk-live-123 | key' }, { type: 'tool_use', tool: 'Bash', command: 'ls' }],
      steps: [],
    },
    {
      name: 'text before an open marker titles the step without it',
      events: [{ type: 'text', content: 'Saving the key <!-- PIN:CRED: sk-live-123' }, { type: 'tool_use', tool: 'Bash', command: 'ls' }],
      steps: [['Saving the key', false]],
    },
    {
      name: 'closed markers and comments are left out of the title, open ones up to the end of the text',
      events: [
        { type: 'text', content: '<!-- PIN:CRED: sk-1 --> <!-- pin:cred: sk-2 -->\nDeploying\n<!-- PIN:NOTE: n\nmore' },
        { type: 'tool_use', tool: 'Bash', command: 'ls' },
      ],
      steps: [['Deploying', false]],
    },
    {
      name: 'an open marker whose secret starts on the next line gives no step',
      events: [{ type: 'text', content: '<!-- PIN:CRED:\nsk-live-123 | key' }, { type: 'tool_use', tool: 'Bash', command: 'ls' }],
      steps: [],
    },
    {
      name: 'a tool without name or detail is "Working"',
      events: [{ type: 'tool_use', tool: '' }],
      steps: [['Working', false]],
    },
    {
      name: 'a TodoWrite without a todo list is handled like any other tool',
      events: [{ type: 'tool_use', tool: 'TodoWrite', input: {} }],
      steps: [['TodoWrite', false]],
    },
  ];
  for (const { name, events, steps: expected } of cases) {
    it(name, () => {
      send(...events);
      expect(steps()).toEqual(expected);
    });
  }

  it('shows the tool and its detail as the activity, and draws the tool block in one assistant bubble', () => {
    send({ type: 'text', content: 'Looking' }, { type: 'tool_use', tool: 'Read', file_path: '/p/a.js' });
    expect(activity()).toBe('Read /p/a.js');
    expect(state.conversationEl.querySelectorAll('.msg-assistant')).toHaveLength(1);
    expect(state.conversationEl.querySelector('.msg-assistant .tool-block .tool-name').textContent).toBe('Read');
  });
});

describe('status writes', () => {
  it('gathers the changes of one burst into one write 500 ms after the last', async () => {
    send({ type: 'tool_use', tool: 'Read', file_path: '/a' });
    await vi.advanceTimersByTimeAsync(400);
    send({ type: 'tool_use', tool: 'Read', file_path: '/b' });
    await vi.advanceTimersByTimeAsync(400);
    expect(statusWrites()).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(statusWrites()).toEqual([
      { kind: 'update', path: 'projects/P/messages/status', fields: { steps: [{ text: 'Read /a', done: true }, { text: 'Read /b', done: false }] } },
    ]);
  });

  it('writes at once on a flush and then not again; the todos go with the steps while the list is not empty', async () => {
    const todos = [{ content: 'one', status: 'in_progress', priority: 'high' }];
    send({ type: 'tool_use', tool: 'TodoWrite', input: { todos } });
    await view.requests.status.flushStatus('P');
    expect(statusWrites().map((write) => write.fields)).toEqual([{ steps: [], todos }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(statusWrites()).toHaveLength(1);
    // An emptied list leaves the last one written in place.
    send({ type: 'tool_use', tool: 'TodoWrite', input: { todos: [] } });
    await vi.advanceTimersByTimeAsync(500);
    expect(statusWrites().map((write) => write.fields)).toEqual([{ steps: [], todos }, { steps: [] }]);
  });

  it('skips a write that would leave the message as it is', async () => {
    // The result closes no step: the message still holds what it was added with.
    send({ type: 'result', text: 'ok' });
    await vi.advanceTimersByTimeAsync(500);
    expect(statusWrites()).toEqual([]);
    send({ type: 'tool_use', tool: 'Read', file_path: '/a' }, { type: 'result', text: 'ok' });
    await vi.advanceTimersByTimeAsync(500);
    await view.requests.status.flushStatus('P');
    expect(statusWrites().map((write) => write.fields)).toEqual([{ steps: [{ text: 'Read /a', done: true }] }]);
  });

  it('writes nothing for a project without a status message', async () => {
    state.statusDocRef = null;
    send({ type: 'tool_use', tool: 'Read', file_path: '/a' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(statusWrites()).toEqual([]);
    expect(steps()).toEqual([]);
  });
});

describe('the todo list', () => {
  const todos = [{ content: 'write', status: 'completed' }, { content: 'test', status: 'completed' }];

  it('takes the list whole, shows it for the shown project, and makes no step', () => {
    send({ type: 'text', content: 'Planning' }, { type: 'tool_use', tool: 'TodoWrite', input: { todos } });
    expect(state.todos).toBe(todos);
    expect(todoPanelShown()).toBe(true);
    expect(activity()).toBe('Tasks updated');
    expect(steps()).toEqual([]);
    expect(state.pendingStepText).toBe('');
  });

  it('hides the panel 3 s after the result when every item is completed', async () => {
    send({ type: 'tool_use', tool: 'TodoWrite', input: { todos } }, { type: 'result', is_error: false, text: '' });
    await vi.advanceTimersByTimeAsync(2900);
    expect(todoPanelShown()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(todoPanelShown()).toBe(false);
    expect(state.todos).toEqual([]);
  });

  it('keeps the panel of a run that starts within the 3 s and draws its own list', async () => {
    send({ type: 'tool_use', tool: 'TodoWrite', input: { todos } }, { type: 'result', is_error: false, text: '' });
    state.todos = []; // the run's end steps; the next run starts with a fresh list of its own
    await vi.advanceTimersByTimeAsync(1000);
    const next = [{ content: 'deploy', status: 'in_progress' }];
    send({ type: 'tool_use', tool: 'TodoWrite', input: { todos: next } });
    await vi.advanceTimersByTimeAsync(5000);
    expect(todoPanelShown()).toBe(true);
    expect(state.todos).toBe(next);
    expect(document.querySelector('#todo-panel .todo-content').textContent).toBe('deploy');
  });

  it('keeps the panel when an item is still open', async () => {
    const open = [{ content: 'write', status: 'completed' }, { content: 'test', status: 'pending' }];
    send({ type: 'tool_use', tool: 'TodoWrite', input: { todos: open } }, { type: 'result', is_error: false, text: '' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(todoPanelShown()).toBe(true);
    expect(state.todos).toBe(open);
  });

  it('does not draw the list of a project that is not shown', () => {
    const other = startRun('Q');
    view.requests.events.handleRunEvent({ type: 'tool_use', tool: 'TodoWrite', input: { todos } }, 'Q');
    expect(other.todos).toBe(todos);
    expect(todoPanelShown()).toBe(false);
  });
});

describe('other events', () => {
  it('keeps the session id and logs the model once per run', () => {
    send({ type: 'init', model: 'claude-x', session_id: 's-1' }, { type: 'init', model: 'claude-y', session_id: '' });
    expect(state.lastSessionId).toBe('s-1');
    expect(logs()).toEqual(['Model: claude-x']);
    expect(activity()).toBe('Thinking');
  });

  it('logs "unknown" for an init without a model', () => {
    send({ type: 'init', model: '', session_id: '' });
    expect(logs()).toEqual(['Model: unknown']);
  });

  it('logs a failed result, a compaction and standard error lines', () => {
    send(
      { type: 'result', is_error: true, text: 'rate limited' },
      { type: 'result', is_error: true, text: '' },
      { type: 'compact' },
      { type: 'warning', message: 'npm WARN' },
    );
    expect(logs()).toEqual(['Claude error: rate limited', 'Claude error: Unknown error', '[Compact] Context summarized', 'stderr: npm WARN']);
  });

  it('writes text into the run\'s assistant bubble as Markdown and shows "Writing"', () => {
    send({ type: 'text', content: 'Hello **there**' });
    view.markdown.flushMarkdownChunks();
    expect(state.assistantContainer.querySelector('strong').textContent).toBe('there');
    expect(activity()).toBe('Writing');
  });

  it.each([
    ['whose closing mark straddles two chunks', ['<!-- HISTORY: {"type":"fix","summary":"s"} --', '> and on']],
    ['closed before a chunk without a closing mark', ['<!-- HISTORY: {"type":"fix","summary":"s"} -->', ' and on']],
    ['closed in the last of several chunks', ['<!-- HISTORY: {"type":', '"fix","summary":"s"} ', '-->']],
  ])('acts once on a marker %s', async (_, chunks) => {
    send(...chunks.map((content) => ({ type: 'text', content })));
    const historyWrites = () => firestore.current.writes.filter((write) => write.path === 'projects/P/history');
    await vi.waitFor(() => expect(historyWrites()).toHaveLength(1));
    expect(historyWrites()[0].fields).toMatchObject({ type: 'fix', summary: 's' });
  });

  it('ignores what is not an event object and kinds it does not know', () => {
    const before = state.conversationEl.innerHTML;
    send(null, 'text', 42, ['text'], { type: 'usage', input_tokens: 1 }, { type: 'mystery' });
    expect(state.conversationEl.innerHTML).toBe(before);
    expect(steps()).toEqual([]);
  });
});

describe('makeStepTitle', () => {
  const titles = [
    ['', ''],
    ['  \n\t\n ', ''],
    ['### Heading  with space', 'Heading  with space'],
    ['**Bold** and `code`', 'Bold and code'],
    ['first\nsecond', 'first'],
    ['x'.repeat(150), `${'x'.repeat(100)}...`],
    ['x'.repeat(100), 'x'.repeat(100)],
    ['a # not a heading', 'a # not a heading'],
  ];
  for (const [text, title] of titles) {
    it(`${JSON.stringify(text.slice(0, 30))} -> ${JSON.stringify(title.slice(0, 30))}`, () => {
      expect(view.requests.status.makeStepTitle(text)).toBe(title);
    });
  }
});
