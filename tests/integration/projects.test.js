// @vitest-environment happy-dom
// Project management from the settings panel against the local emulators with the real SDK: the
// page's own projects listener serves what the panel adds, edits, clones and deletes, and the phone
// simulator writes the requests and reads what is stored.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { addDoc, collection, doc, getDoc, getDocs, query, serverTimestamp, where, writeBatch } from 'firebase/firestore/lite';
import { connectPhone, disconnectPhone, sendMessage, signIn } from '../../tools/phone/phone.js';
import { answerDialog, dialogShown } from '../../web/test-support/dialog-answer.js';
import { startPage, scriptedClaude } from './page-session.js';
import { settle, quietly } from './account-page.js';

const FIRESTORE_EMULATOR = 'http://127.0.0.1:8080/v1/projects/demo-velmo/databases/(default)/documents';
const OTHER_DESKTOP = 'desktop-of-another-pc';

// A run that the test holds open: its prompt is "hold" until release() is called.
const held = { release: null };
const claude = scriptedClaude(() => ({ events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] }));
const standIn = {
  commands: {
    async run_claude(args) {
      if (args.prompt === 'hold') await new Promise((resolve) => { held.release = resolve; });
      return claude.commands.run_claude(args);
    },
  },
};

let page;
let phone;
let management;
let registry;

const runsOf = (prompt) => claude.calls.filter((call) => call.args.prompt === prompt).map((call) => call.args.workDir);
const idNamed = (name) => [...registry].find(([, entry]) => entry.name === name)?.[0];
const logs = () => [...document.querySelectorAll('.system-log')].map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));
const storedProject = async (id) => (await getDoc(doc(phone.db, 'projects', id))).data();
const countOwned = async () => (await getDocs(query(collection(phone.db, 'projects'), where('userId', '==', page.user.uid)))).size;

async function act(action, answer) {
  const done = action();
  const shown = answer === undefined ? undefined : await answerDialog(answer);
  await done;
  return shown;
}

async function addThroughPanel(name, folder) {
  await act(() => management.createProject(), [name, folder]);
  return settle(() => expect(idNamed(name)).toBeTypeOf('string')).then(() => idNamed(name));
}

// Reads a subcollection with the emulator's owner access, which no rule stops: once the project
// document is gone the rules let nobody read what is left under it.
async function leftUnder(projectId, subcollection) {
  const response = await fetch(`${FIRESTORE_EMULATOR}/projects/${projectId}/${subcollection}?pageSize=1`, {
    headers: { Authorization: 'Bearer owner' },
  });
  return (await response.json()).documents?.length ?? 0;
}

beforeAll(async () => {
  page = await startPage({ claude: standIn });
  await page.desktop.ensureDesktopId();
  page.session.setCurrentUser(page.user);
  management = await import('../../web/settings/projects.js');
  management.initProjectManagement();
  registry = page.state.projectRegistry;
  (await import('../../web/account/projects-listener.js')).startProjectsListener(page.user.uid);
  phone = connectPhone();
  await signIn(phone, page.email, page.password);
}, 60_000);

afterAll(async () => {
  held.release?.();
  await disconnectPhone(phone);
});

describe('a project added in the panel', () => {
  let projectId;

  it('is written for this desktop with exactly its five fields and serves the phone in its folder', async () => {
    projectId = await addThroughPanel('Alpha', '/work/alpha');
    expect(await storedProject(projectId)).toEqual(expect.objectContaining({
      userId: page.user.uid, name: 'Alpha', path: '/work/alpha', desktopId: page.desktop.localDesktopId,
    }));
    expect(Object.keys(await storedProject(projectId))).not.toContain('sessionId');
    await settle(async () => expect((await storedProject(projectId)).charCount).toBe(0));
    // Its listeners started once the store held it: none was refused on the way.
    await settle(() => expect(logs()).toContain('Watching: Alpha'));
    expect(logs().filter((line) => /error|failed/i.test(line))).toEqual([]);
    await sendMessage(phone, projectId, 'first');
    await settle(() => expect(runsOf('first')).toEqual(['/work/alpha']));
  });

  it('runs the next request in an edited folder, going on after the last handled message', async () => {
    await act(() => management.editProject(projectId, registry.get(projectId)), ['Alpha', '/work/alpha-2']);
    await settle(() => expect(registry.get(projectId).path).toBe('/work/alpha-2'));
    await sendMessage(phone, projectId, 'second');
    await settle(() => expect(runsOf('second')).toEqual(['/work/alpha-2']));
    expect(runsOf('first')).toEqual(['/work/alpha']);
  });

  it('is not served while its folder is emptied, and takes up what came meanwhile when it gets one', async () => {
    await act(() => management.editProject(projectId, registry.get(projectId)), ['Alpha', '']);
    await settle(() => expect(registry.get(projectId).path).toBe(''));
    expect((await storedProject(projectId)).path).toBe('');
    await sendMessage(phone, projectId, 'while unserved');
    await quietly();
    expect(runsOf('while unserved')).toEqual([]);

    await act(() => management.editProject(projectId, registry.get(projectId)), ['Alpha', '/work/alpha-3']);
    await settle(() => expect(runsOf('while unserved')).toEqual(['/work/alpha-3']));
    expect([...runsOf('first'), ...runsOf('second')]).toEqual(['/work/alpha', '/work/alpha-2']);
  });

  it('cloned twice gives "(1)" and "(2)" in its folder, for this desktop, without its session', async () => {
    await act(() => management.cloneProject(projectId, registry.get(projectId)));
    await settle(() => expect(idNamed('Alpha (1)')).toBeTypeOf('string'));
    await act(() => management.cloneProject(projectId, registry.get(projectId)));
    await settle(() => expect(idNamed('Alpha (2)')).toBeTypeOf('string'));
    const copy = await storedProject(idNamed('Alpha (2)'));
    expect(copy).toMatchObject({ path: '/work/alpha-3', desktopId: page.desktop.localDesktopId, userId: page.user.uid });
    expect(copy.sessionId).toBeUndefined();
    expect(logs()).toEqual(expect.arrayContaining(['Project "Alpha (1)" cloned', 'Project "Alpha (2)" cloned']));
  });
});

describe('deleting a project', () => {
  it('removes its messages (more than one batch), pins, history and schedules, then the project', async () => {
    const projectId = await addThroughPanel('Doomed', '/work/doomed');
    for (let start = 0; start < 510; start += 255) {
      const batch = writeBatch(phone.db);
      for (let n = start; n < start + 255; n += 1) {
        batch.set(doc(collection(phone.db, 'projects', projectId, 'messages')), { role: 'assistant', type: 'text', text: `${n}` });
      }
      await batch.commit();
    }
    const under = (name) => collection(phone.db, 'projects', projectId, name);
    await addDoc(under('pins'), { type: 'CRED', title: 'db password', content: 'secret' });
    await addDoc(under('history'), { type: 'feat', summary: 'did it', description: '', createdAt: serverTimestamp() });
    await addDoc(under('schedules'), { status: 'pending', prompt: 'later' });

    const shown = await act(() => management.deleteProject(projectId, 'Doomed'), []);
    expect(shown).toMatchObject({ title: 'Delete', message: 'Delete project "Doomed"?' });
    await settle(() => expect(registry.has(projectId)).toBe(false));
    await settle(() => expect(page.state.tabStates.has(projectId)).toBe(false));
    expect(document.querySelector(`#tab-bar [data-id="${projectId}"]`)).toBeNull();
    for (const name of ['messages', 'pins', 'history', 'schedules']) expect(await leftUnder(projectId, name)).toBe(0);
    const response = await fetch(`${FIRESTORE_EMULATOR}/projects/${projectId}`, { headers: { Authorization: 'Bearer owner' } });
    expect(response.status).toBe(404);
  }, 60_000);

  it('is refused while the project runs or has queued requests, and the project stays served', async () => {
    const projectId = await addThroughPanel('Busy', '/work/busy');
    await settle(async () => expect((await storedProject(projectId)).charCount).toBe(0));
    await sendMessage(phone, projectId, 'hold');
    await settle(() => expect(held.release).toBeTypeOf('function'));
    await sendMessage(phone, projectId, 'after hold');
    await settle(() => expect(page.queue.requestQueues.get(projectId)).toHaveLength(1));

    await act(() => management.deleteProject(projectId, 'Busy'), []);
    expect(logs()).toContain('Edit project failed: stop its running request first');
    held.release();
    await settle(() => expect(runsOf('after hold')).toEqual(['/work/busy']));
    expect(await storedProject(projectId)).toMatchObject({ name: 'Busy' });
    await settle(() => expect(page.runs.runningProjects.has(projectId)).toBe(false));
    expect(registry.has(projectId)).toBe(true);
  });
});

describe('bad input', () => {
  it.each([
    ['add', () => management.createProject(), ['Relative', 'work/rel'], 'Add project failed: the project folder must be an absolute path'],
    ['edit', () => management.editProject(idNamed('Alpha'), registry.get(idNamed('Alpha'))), ['Alpha', './x'],
      'Edit project failed: the project folder must be an absolute path'],
  ])('a relative folder in %s gives a clear message and writes nothing', async (_action, action, answer, message) => {
    const before = await countOwned();
    await act(action, answer);
    expect(logs()).toContain(message);
    expect(await countOwned()).toBe(before);
    expect((await storedProject(idNamed('Alpha'))).path).toBe('/work/alpha-3');
  });

  it('shows markup in a name as text in the list', async () => {
    const name = '<img src=x onerror="window.__hit=1">';
    const projectId = await addThroughPanel(name, '/work/markup');
    const list = document.getElementById('settings-project-list');
    expect(list.querySelector('img')).toBeNull();
    expect(list.textContent).toContain(name);
    expect(document.querySelector(`#tab-bar [data-id="${projectId}"]`)?.textContent).toContain(name);
    expect(window.__hit).toBeUndefined();
  });
});

describe('members that the phone stores with another type', () => {
  const listLabels = () => [...document.querySelectorAll('#settings-project-list .settings-project-name')].map((name) => name.textContent);
  const rowButton = (label, title) => [...document.querySelectorAll('#settings-project-list .settings-project-item')]
    .find((row) => row.querySelector('.settings-project-name').textContent === label)
    ?.querySelector(`button[title="${title}"]`);

  it('lists a name that is not text under the project id, keeps every row working, and runs without a session id that is not text', async () => {
    const odd = { number: { name: 42, sessionId: 12345 }, map: { name: { text: 'x' } }, boolean: { name: true } };
    const ids = {};
    const batch = writeBatch(phone.db);
    for (const [kind, fields] of Object.entries(odd)) {
      const reference = doc(collection(phone.db, 'projects'));
      ids[kind] = reference.id;
      batch.set(reference, {
        userId: page.user.uid, path: `/work/odd-${kind}`, desktopId: page.desktop.localDesktopId, createdAt: serverTimestamp(), ...fields,
      });
    }
    await batch.commit();
    await settle(() => expect(listLabels()).toEqual(expect.arrayContaining(Object.values(ids))));
    expect(document.querySelector(`#tab-bar [data-id="${ids.number}"]`)?.textContent).toContain(ids.number);

    await settle(async () => expect((await storedProject(ids.number)).charCount).toBe(0));
    await sendMessage(phone, ids.number, 'odd session');
    await settle(() => expect(runsOf('odd session')).toEqual(['/work/odd-number']));
    expect(claude.calls.find((call) => call.args.prompt === 'odd session').args).not.toHaveProperty('sessionId');

    const edit = await act(() => rowButton(ids.number, 'Edit').click(), ['Forty-two', '/work/odd-number']);
    expect(edit.fields).toEqual(['', '/work/odd-number']);
    await settle(() => expect(listLabels()).toContain('Forty-two'));
    const removal = await act(() => rowButton(ids.map, 'Delete').click(), []);
    expect(removal.message).toBe(`Delete project "${ids.map}"?`);
    await settle(async () => expect((await fetch(`${FIRESTORE_EMULATOR}/projects/${ids.map}`, { headers: { Authorization: 'Bearer owner' } })).status).toBe(404));
    expect(listLabels()).not.toContain(ids.map);
    await act(() => rowButton('Alpha', 'Clone').click());
    await settle(() => expect(listLabels()).toContain('ㄴAlpha (3)'));
  });
});

describe('the limit of 30 projects over all desktops', () => {
  it('counts the other desktop\'s projects: the 30th is added, then an add and a clone are refused', async () => {
    const seeded = 29 - (await countOwned());
    const batch = writeBatch(phone.db);
    for (let n = 0; n < seeded; n += 1) {
      batch.set(doc(collection(phone.db, 'projects')), {
        userId: page.user.uid, name: `Elsewhere ${n}`, path: `/far/${n}`, desktopId: OTHER_DESKTOP, createdAt: serverTimestamp(),
      });
    }
    await batch.commit();
    expect(await countOwned()).toBe(29);
    const thirtieth = await addThroughPanel('Thirtieth', '/work/thirtieth');
    expect(await countOwned()).toBe(30);

    for (const [action, title] of [
      [() => management.createProject(), 'New Project'],
      [() => management.cloneProject(thirtieth, registry.get(thirtieth)), 'Clone'],
    ]) {
      const shown = await act(action, []);
      expect(shown).toMatchObject({ title, message: 'Project limit reached (30). Delete an existing project to create a new one.' });
      expect(dialogShown()).toBe(false);
    }
    await quietly();
    expect(await countOwned()).toBe(30);
  });
});
