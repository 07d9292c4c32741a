// The run of one request as the page sees it: the writes it makes, the controls it switches and
// how it ends (the cloud side is faked here; tests/window runs it against the emulators).
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadRequests } from './test-fixture.js';
import { addProjects } from '../conversation/test-fixture.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';

const firestore = vi.hoisted(() => ({ current: null, projectSnapshots: [], stopWatch: null }));
vi.mock('firebase/firestore', async () => {
  const { firestoreMocks } = await import('./test-fixture.js');
  firestore.current = firestoreMocks();
  return {
    ...firestore.current.module,
    // The stop watch: each test says what the project document holds when it is first read, and
    // may deliver later states through firestore.stopWatch.
    onSnapshot: (reference, next) => {
      firestore.stopWatch = (data) => next({ data: () => data });
      next({ data: () => firestore.projectSnapshots.shift() ?? { stopRequested: false } });
      return () => {};
    },
    getDocs: async () => ({ docs: [], empty: true }),
    orderBy: () => ({}),
    query: (reference) => reference,
    where: () => ({}),
  };
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));

let view;
let bridge;
let commands;
let finishRun;
let notifications;

function addPageControls() {
  document.body.insertAdjacentHTML('beforeend', `
    <button id="send-btn">Send</button>
    <span id="listener-dot"></span><span id="listener-text"></span>`);
}

beforeEach(async () => {
  view = await loadRequests();
  addPageControls();
  (await import('../foundation/elements.js')).loadPageElements();
  addProjects(view.state, [['P', 'Alpha', '/p'], ['Q', 'Beta', '/q']]);
  view.state.ensureTabState('P');
  view.tabs.showProject('P');
  view.queue = await import('./queue.js');
  // run_claude stays open until the test ends it; stop_claude ends it as a killed process would.
  commands = {
    read_api_key: () => null,
    run_claude: (args) => new Promise((resolve, reject) => { finishRun = { resolve, reject, args }; }),
    stop_claude: () => {
      if (!finishRun) return false;
      finishRun.reject('Claude exited with code 137:');
      return true;
    },
  };
  bridge = installFakeBridge({ commands });
  notifications = [];
  vi.stubGlobal('Notification', class {
    static permission = 'granted';
    constructor(title, options) { notifications.push([title, options.body]); }
  });
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
  firestore.current.writes.length = 0;
  firestore.current.commits.length = 0;
  firestore.current.commit.mockReset();
});

afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  finishRun = null;
});

const writes = () => firestore.current.writes.map(({ kind, path, fields }) => [kind, path, fields]);
const logs = () => [...view.state.tabStates.get('P').conversationEl.querySelectorAll('.system-log')]
  .map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));
const sendButton = () => [document.getElementById('send-btn').textContent, document.getElementById('send-btn').classList.contains('stop-mode')];
const badge = () => document.getElementById('listener-text').textContent;

async function startRun(text = 'hi', source = 'mobile') {
  view.queue.enqueueRequest('P', { text, source });
  await vi.waitFor(() => expect(finishRun).toBeTruthy());
}

async function ended() {
  await vi.waitFor(() => expect(view.requests.runs.runningProjects.has('P')).toBe(false));
}

describe('a run', () => {
  it('marks the project, keeps a status message, and answers with the trimmed text and the model the run started with', async () => {
    view.requests.settings.currentSettings.claude.model = 'claude-old';
    await startRun('do it');
    expect(sendButton()).toEqual(['Stop', true]);
    expect(badge()).toBe('Processing...');
    expect(finishRun.args).toMatchObject({ workDir: '/p', prompt: 'do it', projectId: 'P', model: 'claude-old', permissionMode: true });
    view.requests.settings.currentSettings.claude.model = 'claude-new';
    finishRun.resolve('  the answer \n');
    await ended();

    expect(writes()).toEqual([
      ['update', 'projects/P', { processing: true }],
      ['set', 'projects/P/messages/new', { role: 'status', type: 'text', text: "Claude is thinking... You'll be notified when done.", steps: [], time: 'SERVER_TIME' }],
      ['delete', 'projects/P/messages/new', undefined],
      ['set', 'projects/P/messages/new', { role: 'assistant', type: 'text', text: 'the answer', model: 'claude-old', time: 'SERVER_TIME' }],
      ['update', 'projects/P', { processing: false, charCount: 'the answer'.length }],
    ]);
    // One commit opens the run and one closes it.
    expect(firestore.current.commits).toEqual([
      [['update', 'projects/P'], ['set', 'projects/P/messages/new']],
      [['delete', 'projects/P/messages/new'], ['set', 'projects/P/messages/new'], ['update', 'projects/P']],
    ]);
    expect(sendButton()).toEqual(['Send', false]);
    expect(badge()).toBe('Listening (2)');
    expect(notifications).toEqual([['velmo', 'Task completed: Alpha']]);
    view.requests.settings.currentSettings.claude.model = '';
  });

  it.each([
    ['defaults, from the desktop', {}, 'desktop', {}],
    ['every value set', { model: 'claude-opus-4-6', maxTurns: 5, permissionMode: true }, 'desktop',
      { model: 'claude-opus-4-6', maxTurns: 5, permissionMode: true }],
    ['the text "false" does not skip confirmations', { permissionMode: 'false' }, 'desktop', {}],
    ['a phone request skips them whatever the setting', { permissionMode: false }, 'mobile', { permissionMode: true }],
    ['a turn limit of 2.5 is none', { maxTurns: 2.5 }, 'desktop', {}],
    ['a turn limit of "5" is none', { maxTurns: '5' }, 'desktop', {}],
    ['a turn limit of -3 is none', { maxTurns: -3 }, 'desktop', {}],
    ['a turn limit beyond what the run command takes is none', { maxTurns: 4294967296 }, 'desktop', {}],
    ['a model that is not text is none', { model: 42 }, 'desktop', {}],
  ])('run arguments: %s', async (_, claude, source, expected) => {
    const { currentSettings, SETTINGS_DEFAULTS } = view.requests.settings;
    Object.assign(currentSettings.claude, SETTINGS_DEFAULTS.claude, claude);
    await startRun('go', source);
    const passed = Object.fromEntries(['model', 'maxTurns', 'permissionMode']
      .filter((name) => name in finishRun.args).map((name) => [name, finishRun.args[name]]));
    expect(passed).toEqual(expected);
    expect(currentSettings.claude).toMatchObject(claude);
    Object.assign(currentSettings.claude, SETTINGS_DEFAULTS.claude);
    finishRun.resolve('done');
    await ended();
  });

  // What happens to the project while its first request runs and a second one waits behind it.
  // The sign-out as the page wires it: the request modules hand the queue to the account's teardown.
  async function signOut() {
    (await import('./index.js')).initRequests();
    (await import('../account/teardown.js')).teardownListeners();
  }
  it.each([
    ['nothing', () => {}, ['/p'], []],
    ['its folder is edited', () => { view.state.projectRegistry.get('P').path = '/p-moved'; }, ['/p-moved'], []],
    ['its folder is emptied', () => { view.state.projectRegistry.get('P').path = ''; }, [],
      ['Queued request dropped: the project has no folder on this desktop']],
    ['it is deleted or served elsewhere', () => {
      view.state.projectRegistry.delete('P');
      view.tabs.removeProjectUi('P');
    }, [], []],
    ['the account signs out and back in', async () => {
      await signOut();
      addProjects(view.state, [['P', 'Alpha', '/p']]);
    }, [], []],
  ])('a queued request when meanwhile %s runs in the folder the project has then, else never', async (_, change, folders, dropLogs) => {
    const shown = view.state.tabStates.get('P').conversationEl;
    await startRun('first');
    view.queue.enqueueRequest('P', { text: 'second', source: 'mobile' });
    await change();
    const first = finishRun;
    first.resolve('done');
    // The second run starts at once, or the first one's end leaves the project idle.
    await vi.waitFor(() => expect(bridge.argsOf('run_claude').length === 2 || !view.requests.runs.runningProjects.has('P')).toBe(true));
    expect(bridge.argsOf('run_claude').slice(1).map(({ prompt, workDir }) => [prompt, workDir]))
      .toEqual(folders.map((folder) => ['second', folder]));
    expect(view.queue.requestQueues.get('P') ?? []).toEqual([]);
    const dropped = [...shown.querySelectorAll('.system-log')].map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''))
      .filter((line) => line.startsWith('Queued request dropped'));
    expect(dropped).toEqual(dropLogs);
    if (folders.length > 0) {
      finishRun.resolve('done');
      await ended();
    }
  });

  it('answers "(No output)" for an empty final text, and saves the session the run reported', async () => {
    await startRun();
    view.requests.events.handleRunEvent({ type: 'init', model: 'm', session_id: 'sess-9' }, 'P');
    finishRun.resolve('   ');
    await ended();
    expect(writes()).toContainEqual(['update', 'projects/P', { processing: false, sessionId: 'sess-9', charCount: '(No output)'.length }]);
    expect(view.state.projectRegistry.get('P').sessionId).toBe('sess-9');
    expect(writes().find(([, , fields]) => fields?.role === 'assistant')[2].text).toBe('(No output)');
  });

  it('acts on markers as the text streams, keeps them out of step titles, and stores an answer of markers only as "(No output)" with its draft', async () => {
    await startRun();
    const text = '<!-- PIN:CRED: s3cret | key -->\nDeploying now\n<!-- EMAIL: {"to":"a@b.c","subject":"Hi","body":"b"} -->';
    view.requests.events.handleRunEvent({ type: 'text', content: text.slice(0, 20) }, 'P');
    view.requests.events.handleRunEvent({ type: 'text', content: text.slice(20) }, 'P');
    view.requests.events.handleRunEvent({ type: 'tool_use', tool: 'Bash', command: 'ls' }, 'P');
    await vi.waitFor(() => expect(writes()).toContainEqual(['add', 'projects/P/pins', {
      type: 'CRED', content: 's3cret', description: 'key', createdAt: 'SERVER_TIME',
    }]));
    finishRun.resolve(text.replace('Deploying now', ''));
    await ended();
    const stepWrites = writes().filter(([kind, , fields]) => kind === 'update' && fields?.steps);
    expect(stepWrites.at(-1)[2].steps).toEqual([{ text: 'Deploying now', done: false }]);
    expect(writes().find(([, , fields]) => fields?.role === 'assistant')[2]).toMatchObject({
      text: '(No output)', emailData: { to: 'a@b.c', cc: '', subject: 'Hi', body: 'b' },
    });
    expect(writes().filter(([, path]) => path === 'projects/P/pins')).toHaveLength(1);
  });

  it('writes an error message for a failed run and still notifies', async () => {
    await startRun('x', 'desktop');
    expect(finishRun.args.permissionMode).toBeUndefined();
    finishRun.reject('Claude exited with code 1: boom');
    await ended();
    expect(logs()).toContain('Error: Claude exited with code 1: boom');
    expect(writes()).toContainEqual(['set', 'projects/P/messages/new', { role: 'error', type: 'text', text: 'Error: Claude exited with code 1: boom', time: 'SERVER_TIME' }]);
    expect(notifications).toHaveLength(1);
  });

  it.each([
    ['en', 'Error: Claude Code refuses phone and auto-approved prompts while velmo runs as root. Start velmo as a normal user.'],
    ['ko', '오류: velmo가 root로 실행 중이면 Claude Code가 휴대폰 프롬프트와 자동 승인 프롬프트를 거부합니다. velmo를 일반 사용자로 실행하세요.'],
  ])('tells in the user\'s language (%s) that Claude Code refused a phone prompt because the program runs as root', async (language, line) => {
    (await import('../i18n/index.js')).setLanguage(language);
    await startRun('x', 'mobile');
    expect(finishRun.args.permissionMode).toBe(true);
    finishRun.reject('Claude exited with code 1: --dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons');
    await ended();
    expect(logs()).toContain(line);
    expect(writes()).toContainEqual(['set', 'projects/P/messages/new', { role: 'error', type: 'text', text: line, time: 'SERVER_TIME' }]);
  });

  it('ends a run stopped by the user quietly: a log line, no error message, no notification', async () => {
    await startRun();
    await view.requests.stop.stopRun('P');
    await ended();
    expect(logs()).toContain('Task stopped by user');
    expect(writes().filter(([, , fields]) => fields?.role === 'error')).toEqual([]);
    expect(notifications).toEqual([]);
    expect(writes().at(-1)).toEqual(['update', 'projects/P', { processing: false }]);
  });

  it('clears a stop request left from before the run and runs on; a later one stops it', async () => {
    firestore.projectSnapshots.push({ stopRequested: true });
    await startRun();
    expect(bridge.argsOf('stop_claude')).toEqual([]);
    expect(writes()).toContainEqual(['update', 'projects/P', { stopRequested: false }]);
    finishRun.resolve('fine');
    await ended();
    expect(logs()).not.toContain('Task stopped by user');
    expect(notifications).toHaveLength(1);

    finishRun = null;
    await startRun();
    firestore.stopWatch({ stopRequested: true });
    await ended();
    expect(bridge.argsOf('stop_claude')).toEqual([{ projectId: 'P' }]);
    expect(logs()).toContain('Task stopped by user');
  });

  // The phone's stop while the stored key is read (the keyring asks to be unlocked, say): the
  // native side knows nothing of the run yet.
  it('keeps a stop that comes before the program starts: it never starts and the run ends as stopped', async () => {
    let keyRead;
    commands.read_api_key = () => new Promise((resolve) => { keyRead = resolve; });
    view.queue.enqueueRequest('P', { text: 'hi', source: 'mobile' });
    await vi.waitFor(() => expect(keyRead).toBeTruthy());
    firestore.stopWatch({ stopRequested: true });
    expect(writes()).toContainEqual(['update', 'projects/P', { stopRequested: false }]);
    keyRead(null);
    await ended();
    expect(bridge.argsOf('run_claude')).toEqual([]);
    expect(logs()).toContain('Task stopped by user');
    expect(writes().filter(([, , fields]) => fields?.role === 'error')).toEqual([]);
    expect(writes()).toContainEqual(['delete', 'projects/P/messages/new', undefined]);
    expect(writes().at(-1)).toEqual(['update', 'projects/P', { processing: false }]);
    expect(notifications).toEqual([]);

    // The next run starts its program as usual.
    commands.read_api_key = () => null;
    await startRun();
    finishRun.resolve('fine');
    await ended();
    expect(bridge.argsOf('run_claude')).toHaveLength(1);
  });

  it('asks again when the phone\'s stop overtakes the program on its way to the host, and ends the run as stopped', async () => {
    const stop = commands.stop_claude;
    let registered = false;
    commands.stop_claude = () => (registered ? stop() : false);
    await startRun();
    firestore.stopWatch({ stopRequested: true });
    await vi.waitFor(() => expect(bridge.argsOf('stop_claude').length).toBeGreaterThan(1));
    expect(view.requests.runs.runningProjects.has('P')).toBe(true);
    registered = true;
    await ended();
    expect(logs()).toContain('Task stopped by user');
    expect(writes().filter(([, , fields]) => fields?.role === 'error')).toEqual([]);
    expect(writes()).toContainEqual(['update', 'projects/P', { stopRequested: false }]);
    expect(notifications).toEqual([]);
  });

  it('starts the program before its opening writes are confirmed, and answers once they are', async () => {
    let confirm;
    firestore.current.commit.mockImplementationOnce(() => new Promise((resolve) => { confirm = resolve; }));
    await startRun();
    expect(writes()).toEqual([]);
    finishRun.resolve('early');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(view.requests.runs.runningProjects.has('P')).toBe(true);
    confirm();
    await ended();
    expect(writes().find(([, , fields]) => fields?.role === 'assistant')[2].text).toBe('early');
  });

  it('ends the program and fails with the error when the opening writes are refused', async () => {
    firestore.current.commit.mockRejectedValueOnce(new Error('Missing or insufficient permissions.'));
    await startRun();
    await ended();
    expect(bridge.argsOf('stop_claude')).toEqual([{ projectId: 'P' }]);
    expect(logs()).toContain('Error: Missing or insufficient permissions.');
    expect(logs()).not.toContain('Task stopped by user');
    expect(writes()).toEqual([
      ['set', 'projects/P/messages/new', { role: 'error', type: 'text', text: 'Error: Missing or insufficient permissions.', time: 'SERVER_TIME' }],
      ['update', 'projects/P', { processing: false }],
    ]);
  });

  it('writes an error message and takes the answer out of the counter when the closing writes fail', async () => {
    const state = view.state.tabStates.get('P');
    const before = state.charCount;
    await startRun();
    firestore.current.commit.mockRejectedValueOnce(new Error('deadline exceeded'));
    finishRun.resolve('lost answer');
    await ended();
    expect(logs()).toContain('Error: deadline exceeded');
    expect(writes().filter(([, , fields]) => fields?.role)).toEqual([
      ['set', 'projects/P/messages/new', expect.objectContaining({ role: 'status' })],
      ['set', 'projects/P/messages/new', expect.objectContaining({ role: 'error', text: 'Error: deadline exceeded' })],
    ]);
    expect(state.charCount).toBe(before);
    expect(writes()).toContainEqual(['update', 'projects/P', { charCount: before }]);
  });

  it('asks again until the stop ends a program that had not yet registered when its opening writes were refused', async () => {
    firestore.current.commit.mockRejectedValueOnce(new Error('Missing or insufficient permissions.'));
    const stop = commands.stop_claude;
    let registered = false;
    commands.stop_claude = () => (registered ? stop() : false);
    await startRun();
    await vi.waitFor(() => expect(bridge.argsOf('stop_claude').length).toBeGreaterThan(1));
    expect(view.requests.runs.runningProjects.has('P')).toBe(true);
    registered = true;
    await ended();
    expect(logs()).toContain('Error: Missing or insufficient permissions.');
  });

  it('does not start the program when the opening writes are refused while the key is read', async () => {
    let keyRead;
    commands.read_api_key = () => new Promise((resolve) => { keyRead = resolve; });
    firestore.current.commit.mockRejectedValueOnce(new Error('Missing or insufficient permissions.'));
    view.queue.enqueueRequest('P', { text: 'hi', source: 'mobile' });
    await vi.waitFor(() => expect(keyRead).toBeTruthy());
    await new Promise((resolve) => setTimeout(resolve, 0));
    keyRead(null);
    await ended();
    expect(bridge.argsOf('run_claude')).toEqual([]);
    expect(logs()).toContain('Error: Missing or insufficient permissions.');
  });

  it('still ends the status message and processing when the error message is refused', async () => {
    await startRun();
    firestore.current.commit.mockImplementation(async (batch) => {
      if (batch.some(({ fields }) => fields?.role === 'error')) throw new Error('too large');
    });
    finishRun.reject('Claude exited with code 1: ' + 'x'.repeat(100));
    await vi.waitFor(() => expect(firestore.current.commits.length).toBe(2));
    expect(firestore.current.commits.at(-1)).toEqual([['delete', 'projects/P/messages/new'], ['update', 'projects/P']]);
    expect(writes().at(-1)).toEqual(['update', 'projects/P', { processing: false }]);
  });

  it('keeps the session id when the answer cannot be written', async () => {
    await startRun();
    view.state.tabStates.get('P').lastSessionId = 'session-1';
    firestore.current.commit.mockRejectedValueOnce(new Error('too large'));
    finishRun.resolve('an answer');
    await ended();
    expect(writes()).toContainEqual(['update', 'projects/P', expect.objectContaining({ processing: false, sessionId: 'session-1' })]);
  });

  it('does not take the counter below zero when it was reset while the answer was written', async () => {
    await startRun();
    const state = view.state.tabStates.get('P');
    let refuse;
    firestore.current.commit.mockImplementationOnce(() => new Promise((resolve, reject) => { refuse = reject; }));
    finishRun.resolve('an answer');
    await vi.waitFor(() => expect(refuse).toBeTruthy());
    view.requests.charCount.resetCharCount('P');
    refuse(new Error('deadline exceeded'));
    await ended();
    expect(state.charCount).toBe(0);
  });
});
