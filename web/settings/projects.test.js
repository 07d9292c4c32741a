import { describe, it, expect, beforeEach, vi } from 'vitest';
import { loadPageMarkup } from '../test-support/page-markup.js';
import { answerDialog, dialogShown } from '../test-support/dialog-answer.js';

// The store, the log and the listeners' stop are stood in for; each records its calls in order.
const fake = vi.hoisted(() => ({ calls: [], logs: [], user: { uid: 'u1' }, count: async () => 0 }));
vi.mock('./project-store.js', () => ({
  countProjects: async (uid) => {
    fake.calls.push(['count', uid]);
    return fake.count();
  },
  addProjectDoc: async (uid, desktopId, fields) => {
    fake.calls.push(['add', uid, desktopId, fields]);
    return 'new-id';
  },
  updateProjectDoc: async (projectId, fields) => {
    fake.calls.push(['update', projectId, fields]);
  },
  deleteProjectWithData: async (projectId) => {
    fake.calls.push(['delete', projectId]);
  },
}));
vi.mock('../account/session.js', () => ({ get currentUser() { return fake.user; } }));
vi.mock('../account/desktop.js', () => ({ localDesktopId: 'desk-1' }));
vi.mock('../account/projects-listener.js', () => ({
  stopServing: (projectId) => fake.calls.push(['stopServing', projectId]),
}));
vi.mock('../conversation/render.js', () => ({ appendSystemLog: (text) => fake.logs.push(text) }));
vi.mock('../requests/queue.js', () => ({ requestQueues: new Map() }));

const { createProject, editProject, cloneProject, deleteProject, initProjectManagement } = await import('./projects.js');
const { accountHooks } = await import('../account/hooks.js');
const { setLanguage } = await import('../i18n/index.js');
const { projectRegistry } = await import('../conversation/state.js');
const { runningProjects } = await import('../requests/runs.js');
const { requestQueues } = await import('../requests/queue.js');

// The Projects section's answer line: its text, and whether it tells of a failure.
const outcomeLine = () => {
  const line = document.getElementById('settings-project-outcome');
  return line.hidden ? null : { text: line.textContent, failed: line.classList.contains('failed') };
};

beforeEach(() => {
  loadPageMarkup();
  setLanguage('en');
  fake.calls.length = 0;
  fake.logs.length = 0;
  fake.user = { uid: 'u1' };
  fake.count = async () => 0;
  projectRegistry.clear();
  runningProjects.clear();
  requestQueues.clear();
});

describe('adding a project', () => {
  it('writes the typed name and folder for this desktop, as typed', async () => {
    const done = createProject();
    const shown = await answerDialog(['  My <b>App</b> ', '/home/me/app/']);
    await done;
    expect(shown).toMatchObject({ title: 'New Project', fields: ['', ''], buttons: ['Cancel', 'Add'] });
    expect(fake.calls).toEqual([
      ['count', 'u1'],
      ['add', 'u1', 'desk-1', { name: '  My <b>App</b> ', path: '/home/me/app/' }],
    ]);
    expect(fake.logs).toEqual(['Project "  My <b>App</b> " added']);
  });

  it.each([
    ['cancelled', null, []],
    ['an empty name', ['', '/home/me/app'], []],
    ['an empty folder', ['App', ''], []],
    ['a relative folder', ['App', 'work/app'], [`Add project failed: the project folder must be an absolute path`]],
    ['a folder from the home sign', ['App', '~/app'], [`Add project failed: the project folder must be an absolute path`]],
  ])('writes nothing when %s', async (_case, values, logs) => {
    const done = createProject();
    await answerDialog(values);
    await done;
    expect(fake.calls.filter(([kind]) => kind !== 'count')).toEqual([]);
    expect(fake.logs).toEqual(logs);
  });

  it('does nothing while nobody is signed in', async () => {
    fake.user = null;
    await createProject();
    expect(fake.calls).toEqual([]);
    expect(dialogShown()).toBe(false);
  });
});

describe('the answer beside the Projects section', () => {
  it.each([
    ['an added project', () => createProject(), ['App', '/w/app'], { text: 'Project "App" added', failed: false }],
    ['a relative folder', () => createProject(), ['App', 'w/app'],
      { text: 'Add project failed: the project folder must be an absolute path', failed: true }],
    ['a refused edit', () => editProject('p1', { name: 'App', path: '' }), ['App', 'app'],
      { text: 'Edit project failed: the project folder must be an absolute path', failed: true }],
    ['a refused delete', () => { runningProjects.set('p1', true); return deleteProject('p1', 'App'); }, [],
      { text: 'Edit project failed: stop its running request first', failed: true }],
  ])('shows %s in the panel, as the log does', async (_case, act, answer, expected) => {
    expect(outcomeLine()).toBeNull();
    const done = act();
    await answerDialog(answer);
    await done;
    expect(outcomeLine()).toEqual(expected);
    expect(fake.logs).toEqual([expected.text]);
  });

  it('shows a clone refused for lack of a folder, and follows a change of language', async () => {
    await cloneProject('p1', { name: 'App', path: '', sessionId: null });
    expect(outcomeLine()).toEqual({ text: 'Clone project failed: the project has no folder', failed: true });
    setLanguage('ko');
    expect(outcomeLine()).toEqual({ text: '프로젝트 복제 실패: 프로젝트에 폴더가 없습니다', failed: true });
  });

  it('is cleared at sign-out, so that the next account does not see it', async () => {
    initProjectManagement();
    const done = createProject();
    await answerDialog(['App', '/w/app']);
    await done;
    expect(outcomeLine()).toEqual({ text: 'Project "App" added', failed: false });
    accountHooks.clearProjectOutcome();
    expect(outcomeLine()).toBeNull();
    setLanguage('ko');
    expect(document.getElementById('settings-project-outcome').textContent).toBe('');
  });

  it('cuts a multi-line failure of the store to its first line', async () => {
    fake.count = async () => { throw new Error('\nfalse for \'list\' @ L27\nevaluation error at L27:31\n  dump'); };
    await createProject();
    expect(outcomeLine()).toEqual({ text: "Add project failed: false for 'list' @ L27", failed: true });
  });
});

describe('the limit of 30 projects', () => {
  it.each([
    ['add', () => createProject(), 'New Project'],
    ['clone', () => cloneProject('p1', { name: 'App', path: '/w/app', sessionId: null }), 'Clone'],
  ])('%s at 30 projects shows the limit and writes nothing', async (_action, act, title) => {
    fake.count = async () => 30;
    const done = act();
    const shown = await answerDialog([]);
    await done;
    expect(shown).toMatchObject({
      title,
      message: 'Project limit reached (30). Delete an existing project to create a new one.',
      fields: [],
      buttons: ['Cancel', 'OK'],
    });
    expect(fake.calls).toEqual([['count', 'u1']]);
  });

  it.each([
    ['add', () => createProject(), 'Add project failed: offline'],
    ['clone', () => cloneProject('p1', { name: 'App', path: '/w/app' }), 'Clone project failed: offline'],
  ])('%s with a failed count logs the failure and writes nothing', async (_action, act, log) => {
    fake.count = async () => { throw new Error('offline'); };
    await act();
    expect(dialogShown()).toBe(false);
    expect(fake.calls).toEqual([['count', 'u1']]);
    expect(fake.logs).toEqual([log]);
  });
});

describe('editing a project', () => {
  it('shows the current values and writes both fields as typed, an emptied folder included', async () => {
    const done = editProject('p1', { name: 'App', path: '/w/app', sessionId: null });
    const shown = await answerDialog(['App 2', '']);
    await done;
    expect(shown).toMatchObject({ title: 'Edit', fields: ['App', '/w/app'], buttons: ['Cancel', 'Save'] });
    expect(fake.calls).toEqual([['update', 'p1', { name: 'App 2', path: '' }]]);
    expect(fake.logs).toEqual(['Project "App 2" updated']);
  });

  it('refuses a relative folder and writes nothing', async () => {
    const done = editProject('p1', { name: 'App', path: '' });
    const shown = await answerDialog(['App', 'app']);
    await done;
    expect(shown.fields).toEqual(['App', '']);
    expect(fake.calls).toEqual([]);
    expect(fake.logs).toEqual([`Edit project failed: the project folder must be an absolute path`]);
  });
});

describe('cloning a project', () => {
  it('adds the next number in the same folder for this desktop, copying only the folder', async () => {
    projectRegistry.set('p1', { name: 'App', path: '/w/app', sessionId: 's1' });
    projectRegistry.set('p2', { name: 'App (1)', path: '/w/app', sessionId: null });
    await cloneProject('p1', projectRegistry.get('p1'));
    expect(fake.calls).toEqual([['count', 'u1'], ['add', 'u1', 'desk-1', { name: 'App (2)', path: '/w/app' }]]);
    expect(fake.logs).toEqual(['Project "App (2)" cloned']);
  });

  it('makes no copy of a project without a folder', async () => {
    await cloneProject('p1', { name: 'App', path: '', sessionId: null });
    expect(fake.calls).toEqual([]);
    expect(fake.logs).toEqual([`Clone project failed: the project has no folder`]);
  });
});

describe('deleting a project', () => {
  it('asks, stops serving the project, then deletes it with its data', async () => {
    const done = deleteProject('p1', '<i>App</i>');
    const shown = await answerDialog([]);
    await done;
    expect(shown).toMatchObject({ title: 'Delete', message: 'Delete project "<i>App</i>"?', buttons: ['Cancel', 'Delete'] });
    expect(fake.calls).toEqual([['stopServing', 'p1'], ['delete', 'p1']]);
    expect(fake.logs).toEqual(['Project "<i>App</i>" deleted']);
  });

  it('does nothing when cancelled', async () => {
    const done = deleteProject('p1', 'App');
    await answerDialog(null);
    await done;
    expect(fake.calls).toEqual([]);
    expect(fake.logs).toEqual([]);
  });

  it.each([
    ['runs', () => runningProjects.set('p1', true)],
    ['has queued requests', () => requestQueues.set('p1', [{ text: 'next', source: 'mobile' }])],
  ])('is refused while the project %s, and the project stays served', async (_case, makeBusy) => {
    makeBusy();
    requestQueues.set('other', [{ text: 'x', source: 'mobile' }]);
    const done = deleteProject('p1', 'App');
    await answerDialog([]);
    await done;
    expect(fake.calls).toEqual([]);
    expect(fake.logs).toEqual(['Edit project failed: stop its running request first']);
  });
});
