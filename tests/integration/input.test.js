// @vitest-environment happy-dom
// Sending from the input bars against the local emulators: what is shown, written into the
// project's conversation, counted and queued for Claude Code, and what a refused write or a
// missing folder leaves behind. The message listener runs for the projects, so a prompt that ran
// twice (once queued by the send, once taken as a request) would show.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { randomUUID } from 'node:crypto';
import { collection, doc, getDoc, getDocs } from 'firebase/firestore';
import { startPage, addProject, scriptedClaude, conversationLines, systemLogTexts } from './page-session.js';
import { settle, quietly } from './account-page.js';

const PREFIX = '사용자가 파일을 첨부했습니다: ';
const MOBILE_PROMPT = 'You are receiving commands from a mobile device.';
const claude = scriptedClaude(() => ({ events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] }));
let page;
let tabs;
let attachments;
const listeners = [];

const runsOf = (projectId) => claude.calls.filter((call) => call.args.projectId === projectId).map((call) => call.args);
const mainInput = () => page.elements.pageElements.promptInput;
const sendButton = () => page.elements.pageElements.sendBtn;

async function userMessageDocs(projectId) {
  const snapshot = await getDocs(collection(page.firebase.db, 'projects', projectId, 'messages'));
  return snapshot.docs.filter((message) => message.data().role === 'user');
}

async function userMessages(projectId) {
  return (await userMessageDocs(projectId)).map((message) => message.data());
}

// The listener passes over a message of this page by its id (also one it first sees only after
// a restart), never by its text.
async function expectOwnWrites(projectId) {
  const ids = (await userMessageDocs(projectId)).map((message) => message.id);
  expect(ids.map((id) => page.ownWrites.isOwnWrite(projectId, id))).toEqual(ids.map(() => true));
}

function typeAndEnter(input, text) {
  input.value = text;
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
}

// A project of the account whose message listener has drawn its (empty) history, shown in the
// main column.
async function shownProject(name) {
  const folder = `/work/${randomUUID()}`;
  const id = await addProject(page, name, folder);
  listeners.push(page.listener.listenToProject(id));
  await settle(async () => expect((await getDoc(doc(page.firebase.db, 'projects', id))).data().charCount).toBe(0), 30_000);
  tabs.renderTabs();
  tabs.showProject(id);
  return { id, folder };
}

beforeAll(async () => {
  page = await startPage({ claude });
  tabs = await import('../../web/conversation/tabs.js');
  attachments = await import('../../web/conversation/attachments.js');
  (await import('../../web/conversation/input-bar.js')).initInputBar();
}, 60_000);

afterEach(() => {
  for (const stop of listeners.splice(0)) stop();
});

describe('a text typed in the main input', () => {
  it('is shown, written, counted and run once, from the desktop', async () => {
    const { id, folder } = await shownProject('text');
    typeAndEnter(mainInput(), '  run the tests  ');
    expect(mainInput().value).toBe('');
    expect(sendButton().disabled).toBe(true);
    // Counted once written.
    expect(page.state.tabStates.get(id).charCount).toBe(0);

    await settle(() => expect(runsOf(id)).toHaveLength(1));
    const [run] = runsOf(id);
    expect(run).toMatchObject({ workDir: folder, prompt: 'run the tests' });
    expect(run.permissionMode).toBeUndefined();
    expect(run.systemPrompt).not.toContain(MOBILE_PROMPT);
    expect(conversationLines(page, id, '.msg-user')).toEqual(['run the tests']);
    const [message] = await userMessages(id);
    expect(message).toEqual({ role: 'user', type: 'text', text: 'run the tests', time: expect.anything() });
    expect(message.time.toMillis()).toBeGreaterThan(Date.now() - 60_000);
    await expectOwnWrites(id);
    expect(sendButton().disabled).toBe(false);
    await quietly();
    expect(runsOf(id)).toHaveLength(1);
    // The typed length, then the answer's.
    await settle(async () => expect((await getDoc(doc(page.firebase.db, 'projects', id))).data().charCount)
      .toBe('run the tests'.length + 'ok'.length));
  }, 60_000);

  it('queues a numbered reply as the card\'s label, while the bubble and the message keep what was typed', async () => {
    const { id } = await shownProject('reply');
    window._lastQuestionOptions = ['Keep it', 'Rewrite it', 'Drop it'];
    typeAndEnter(mainInput(), '2번으로 해줘');
    await settle(() => expect(runsOf(id)).toHaveLength(1));
    expect(runsOf(id)[0].prompt).toBe('Rewrite it으로 해줘');
    expect(conversationLines(page, id, '.msg-user')).toEqual(['2번으로 해줘']);
    expect((await userMessages(id)).map((message) => message.text)).toEqual(['2번으로 해줘']);
    expect(window._lastQuestionOptions).toBeNull();

    typeAndEnter(mainInput(), '2번');
    await settle(() => expect(runsOf(id)).toHaveLength(2));
    expect(runsOf(id)[1].prompt).toBe('2번');
  }, 60_000);
});

describe('a staged file', () => {
  it.each([
    {
      name: 'with text: an image, named in the prompt before the text, without the reply shorthand',
      path: '/home/me/shots/screen.JPG', text: '2번 what is wrong here?',
      bubble: '[📎 screen.JPG] 2번 what is wrong here?', type: 'image',
      prompt: `${PREFIX}/home/me/shots/screen.JPG\n\n2번 what is wrong here?`,
    },
    {
      name: 'alone: a file, the prompt only its path',
      path: 'C:\\Users\\me\\notes', text: '',
      bubble: '[📎 notes]', type: 'file',
      prompt: `${PREFIX}C:\\Users\\me\\notes`,
    },
  ])('$name', async ({ path, text, bubble, type, prompt }) => {
    const { id } = await shownProject(`file ${type}`);
    window._lastQuestionOptions = ['A', 'B'];
    attachments.stageAttachment(attachments.stagedFileFromPath(path));
    typeAndEnter(mainInput(), text);
    expect(attachments.mainStagedAttachment()).toBeNull();
    expect(page.elements.pageElements.stagedPreview.style.display).toBe('none');
    expect(page.state.tabStates.get(id).charCount).toBe(0);

    await settle(() => expect(runsOf(id)).toHaveLength(1));
    expect(runsOf(id)[0].prompt).toBe(prompt);
    expect(conversationLines(page, id, '.msg-user')).toEqual([bubble]);
    const name = path.split(/[/\\]/).pop();
    expect(await userMessages(id)).toEqual([{ role: 'user', type, text, imageName: name, time: expect.anything() }]);
    expect(window._lastQuestionOptions).toEqual(['A', 'B']);
    await expectOwnWrites(id);
    await quietly();
    expect(runsOf(id)).toHaveLength(1);
  }, 60_000);
});

describe('a side panel', () => {
  it('sends its own input and file to its own project', async () => {
    const shown = await shownProject('shown beside the panel');
    const { id, folder } = await shownProject('in a panel');
    const panels = await import('../../web/conversation/panels.js');
    panels.detachProject(id);
    tabs.showProject(shown.id);
    const panel = page.state.panelElements.get(id);
    attachments.stagePanelAttachment(id, attachments.stagedFileFromPath('/data/log.txt'));
    typeAndEnter(panel.input, 'read it');
    expect(panel.input.value).toBe('');
    expect(panel.stagedFile).toBeNull();

    await settle(() => expect(runsOf(id)).toHaveLength(1));
    expect(runsOf(id)[0]).toMatchObject({ workDir: folder, prompt: `${PREFIX}/data/log.txt\n\nread it` });
    expect(conversationLines(page, id, '.msg-user')).toEqual(['[📎 log.txt] read it']);
    expect(runsOf(shown.id)).toEqual([]);
    panels.reattachProject(id);
  }, 60_000);
});

describe('a send that cannot go through', () => {
  it('without a folder logs "No project path found", keeps the text and writes nothing', async () => {
    const { id } = await shownProject('no folder');
    page.state.projectRegistry.get(id).path = '';
    typeAndEnter(mainInput(), 'anything');
    expect(systemLogTexts(page, id)).toEqual(['No project path found']);
    expect(mainInput().value).toBe('anything');
    expect(conversationLines(page, id, '.msg-user')).toEqual([]);
    await quietly();
    expect(await userMessages(id)).toEqual([]);
    expect(runsOf(id)).toEqual([]);
    mainInput().value = '';
  }, 60_000);

  it('refused by the rules logs "Send failed: ...", counts and queues nothing; the button works again', async () => {
    // A project that the account does not own: the rules refuse its conversation.
    const id = `not-mine-${randomUUID()}`;
    page.state.projectRegistry.set(id, { name: 'not mine', path: '/work/not-mine', sessionId: null });
    page.state.ensureTabState(id);
    tabs.renderTabs();
    tabs.showProject(id);
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      typeAndEnter(mainInput(), 'let me in');
      await settle(() => expect(sendButton().disabled).toBe(false));
    } finally {
      consoleError.mockRestore();
    }
    const logs = systemLogTexts(page, id);
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatch(/^Send failed: .*permission/i);
    expect(conversationLines(page, id, '.msg-user')).toEqual(['let me in']);
    expect(page.state.tabStates.get(id).charCount).toBe(0);
    expect(mainInput().value).toBe('');
    await quietly();
    expect(runsOf(id)).toEqual([]);
  }, 60_000);
});

describe('while a send waits for its write', () => {
  it('a second Enter sends nothing', async () => {
    const { id } = await shownProject('double enter');
    typeAndEnter(mainInput(), 'only once');
    mainInput().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle(() => expect(runsOf(id)).toHaveLength(1));
    await quietly();
    expect(runsOf(id)).toHaveLength(1);
    expect(await userMessages(id)).toHaveLength(1);
    expect(conversationLines(page, id, '.msg-user')).toEqual(['only once']);
  }, 60_000);

  it('showing another project does not redirect the bubble, the message, the run or the failure line', async () => {
    const first = await shownProject('started here');
    const other = await shownProject('shown meanwhile');
    tabs.showProject(first.id);
    typeAndEnter(mainInput(), 'for the first project');
    tabs.showProject(other.id);
    await settle(() => expect(runsOf(first.id)).toHaveLength(1));
    expect(runsOf(first.id)[0]).toMatchObject({ workDir: first.folder, prompt: 'for the first project' });
    expect(conversationLines(page, first.id, '.msg-user')).toEqual(['for the first project']);
    expect((await userMessages(first.id)).map((message) => message.text)).toEqual(['for the first project']);

    const refused = `not-mine-${randomUUID()}`;
    page.state.projectRegistry.set(refused, { name: 'refused', path: '/work/refused', sessionId: null });
    page.state.ensureTabState(refused);
    tabs.showProject(refused);
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      typeAndEnter(mainInput(), 'will fail');
      tabs.showProject(other.id);
      await settle(() => expect(systemLogTexts(page, refused)).toHaveLength(1));
    } finally {
      consoleError.mockRestore();
    }
    await quietly();
    expect(runsOf(other.id)).toEqual([]);
    expect(conversationLines(page, other.id, '.msg-user')).toEqual([]);
    expect(systemLogTexts(page, other.id)).toEqual([]);
    expect(await userMessages(other.id)).toEqual([]);
  }, 60_000);
});
