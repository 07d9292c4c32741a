// The settings record as the page keeps it: load overlay, saves, the controls, the model list and
// button, the phone's model changes, and the account boundaries of sign-out.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadSettingsPage, settingsPath } from './test-fixture.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';

const firestore = vi.hoisted(() => ({ fake: null }));
vi.mock('firebase/firestore', async () => {
  firestore.fake = (await import('./test-fixture.js')).createFirestoreFake();
  return firestore.fake.module;
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));
const logs = vi.hoisted(() => []);
vi.mock('../conversation/render.js', () => ({ appendSystemLog: (text) => logs.push(text) }));
// Sign-out is logged with Alice's stored system prompt at that moment, so that the order shows.
vi.mock('../account/sign-out.js', () => ({
  signOutAccount: async () => {
    logs.push(`signed out; stored: ${firestore.fake.documents.get('users/alice/settings/desktop')?.claude?.systemPrompt}`);
  },
}));

let page;
let bridge;
let store;
const byId = (id) => document.getElementById(id);
const settingsWrites = () => store.writes.filter(([, path]) => path.startsWith('users/') && path.includes('/settings/'));

async function startAs(uid, stored) {
  bridge = installFakeBridge({ commands: { 'plugin:autostart|is_enabled': () => false } });
  logs.length = 0;
  page = await loadSettingsPage(uid);
  store = firestore.fake;
  store.reset();
  if (stored !== undefined) store.documents.set(settingsPath(uid), structuredClone(stored));
  return page;
}

function change(id, value) {
  const control = byId(id);
  if (control.type === 'checkbox') control.checked = value;
  else control.value = value;
  control.dispatchEvent(new Event(control.tagName === 'TEXTAREA' ? 'input' : 'change'));
}

afterEach(() => {
  vi.useRealTimers();
  bridge?.uninstall();
  vi.restoreAllMocks();
});

describe('loadSettings', () => {
  const defaults = {
    claude: { model: '', maxTurns: 0, systemPrompt: '', permissionMode: false },
    ui: { fontSize: 'medium', autoScroll: true, toolBlocksExpanded: false, language: '' },
    notification: { workComplete: true },
  };
  const withDefaults = (groups) => ({
    claude: { ...defaults.claude, ...groups.claude },
    ui: { ...defaults.ui, ...groups.ui },
    notification: { ...defaults.notification, ...groups.notification },
  });

  it.each([
    ['no document', undefined, defaults],
    ['only claude.model', { claude: { model: 'claude-opus-4-6' } }, withDefaults({ claude: { model: 'claude-opus-4-6' } })],
    ['an unknown member stays', { ui: { theme: 'dark' } }, withDefaults({ ui: { theme: 'dark' } })],
    ['a group that is not a map', { claude: 'broken', ui: ['x'], notification: null }, defaults],
    ['wrong types stay as stored', { claude: { maxTurns: '5', permissionMode: 'false' }, ui: { fontSize: 'very big' } },
      withDefaults({ claude: { maxTurns: '5', permissionMode: 'false' }, ui: { fontSize: 'very big' } })],
  ])('%s', async (_, stored, expected) => {
    await startAs('alice', stored);
    await page.store.loadSettings('alice');
    expect(page.current.currentSettings).toEqual(expected);
  });

  it('shows the record in the controls and puts the look into effect', async () => {
    await startAs('alice', {
      claude: { model: 'claude-haiku-4-5', maxTurns: 7, systemPrompt: 'Be brief', permissionMode: true },
      ui: { fontSize: 'large', autoScroll: false, toolBlocksExpanded: true, language: 'ko' },
      notification: { workComplete: false },
    });
    await page.store.loadSettings('alice');
    expect([byId('settings-model').value, byId('settings-max-turns').value, byId('settings-system-prompt').value])
      .toEqual(['claude-haiku-4-5', '7', 'Be brief']);
    expect(['settings-permission-mode', 'settings-auto-scroll', 'settings-tool-expanded', 'settings-notify-complete']
      .map((id) => byId(id).checked)).toEqual([true, false, true, false]);
    expect(document.body.className).toBe('font-large');
    expect(page.i18n.currentLanguage).toBe('ko');
    expect(window.velmoSettings).toEqual({ autoScroll: false, toolBlocksExpanded: true });
  });

  it('with wrong types, the controls and the look take safe values and nothing throws', async () => {
    await startAs('alice', {
      claude: { maxTurns: 'abc', permissionMode: 'false', systemPrompt: 42 },
      ui: { fontSize: 'very big', autoScroll: 'no', toolBlocksExpanded: 1 },
    });
    await page.store.loadSettings('alice');
    expect(logs).toEqual([]);
    expect([byId('settings-max-turns').value, byId('settings-permission-mode').checked, byId('settings-system-prompt').value])
      .toEqual(['0', false, '']);
    expect(document.body.className).toBe('');
    expect(window.velmoSettings).toEqual({ autoScroll: true, toolBlocksExpanded: false });
  });

  it('a failed read logs and keeps the settings in force', async () => {
    await startAs('alice');
    page.current.currentSettings.claude.systemPrompt = 'kept';
    store.failReads = new Error('offline');
    await page.store.loadSettings('alice');
    expect(logs).toEqual(['Settings load failed: offline']);
    expect(page.current.currentSettings.claude.systemPrompt).toBe('kept');
  });
});

describe('saveSettings', () => {
  beforeEach(async () => {
    await startAs('alice', { claude: { model: 'claude-opus-4-6' }, extra: { kept: 1 } });
    await page.store.loadSettings('alice');
    vi.useFakeTimers();
  });

  it('several changes within 500 ms give one merge write of the whole record', async () => {
    change('settings-max-turns', '12');
    change('settings-system-prompt', 'Hi');
    await vi.advanceTimersByTimeAsync(499);
    change('settings-auto-scroll', false);
    await vi.advanceTimersByTimeAsync(499);
    expect(settingsWrites()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(settingsWrites()).toEqual([['set', settingsPath('alice'), {
      claude: { model: 'claude-opus-4-6', maxTurns: 12, systemPrompt: 'Hi', permissionMode: false },
      ui: { fontSize: 'medium', autoScroll: false, toolBlocksExpanded: false, language: '' },
      notification: { workComplete: true },
      updatedAt: 'SERVER_TIME',
    }, { merge: true }]]);
    expect(store.documents.get(settingsPath('alice')).extra).toEqual({ kept: 1 });
  });

  it('writes nothing when nobody is signed in', async () => {
    page.session.setCurrentUser(null);
    change('settings-max-turns', '3');
    await vi.advanceTimersByTimeAsync(1000);
    expect(settingsWrites()).toEqual([]);
  });

  it('a failed save is logged and its change goes with the next one', async () => {
    store.failWrites = new Error('denied');
    change('settings-max-turns', '4');
    await vi.advanceTimersByTimeAsync(500);
    expect(logs).toEqual(['Settings save failed: denied']);
    store.failWrites = null;
    change('settings-notify-complete', false);
    await vi.advanceTimersByTimeAsync(500);
    const stored = store.documents.get(settingsPath('alice'));
    expect([stored.claude.maxTurns, stored.notification.workComplete]).toEqual([4, false]);
  });

  it.each([
    ['', 0], ['-3', -3], ['2.5', 2], ['abc', 0], [' 9 ', 9], ['99999999999', 99999999999],
  ])('Max Turns "%s" stores %s', async (text, stored) => {
    change('settings-max-turns', text);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.documents.get(settingsPath('alice')).claude.maxTurns).toBe(stored);
  });
});

describe('run settings', () => {
  it.each([
    ['defaults', {}, { model: '', maxTurns: 0, systemPrompt: '', skipPermissions: false }],
    ['set values', { model: 'claude-opus-4-6', maxTurns: 5, systemPrompt: 'x', permissionMode: true },
      { model: 'claude-opus-4-6', maxTurns: 5, systemPrompt: 'x', skipPermissions: true }],
    ['the text "false" skips nothing', { permissionMode: 'false' }, { skipPermissions: false }],
    ['a turn limit of 2.5, "5", -3 or NaN is none', { maxTurns: 2.5 }, { maxTurns: 0 }],
    ['"5" is no turn limit', { maxTurns: '5' }, { maxTurns: 0 }],
    ['-3 is no turn limit', { maxTurns: -3 }, { maxTurns: 0 }],
    ['the largest limit the command takes passes', { maxTurns: 4294967295 }, { maxTurns: 4294967295 }],
    ['a limit beyond what the command takes is none', { maxTurns: 4294967296 }, { maxTurns: 0 }],
    ['a limit typed as 99999999999 is none', { maxTurns: 99999999999 }, { maxTurns: 0 }],
    ['a model that is not text is none', { model: { id: 'x' } }, { model: '' }],
    ['a system prompt that is not text is none', { systemPrompt: ['a'] }, { systemPrompt: '' }],
  ])('%s', async (_, claude, expected) => {
    const current = await import('./current-settings.js');
    Object.assign(current.currentSettings.claude, structuredClone(current.SETTINGS_DEFAULTS.claude), claude);
    expect(current.runSettings()).toMatchObject(expected);
  });
});

describe('the model toggle', () => {
  beforeEach(async () => {
    await startAs('alice', { claude: { model: 'claude-haiku-4-5' } });
    await page.store.loadSettings('alice');
  });

  it('Tab in the prompt input goes haiku, sonnet, opus, sonnet and keeps the focus', () => {
    const input = byId('prompt-input');
    input.focus();
    const seen = [];
    for (let i = 0; i < 3; i += 1) {
      const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true });
      input.dispatchEvent(tab);
      expect(tab.defaultPrevented).toBe(true);
      seen.push([page.current.currentSettings.claude.model, byId('settings-model').value]);
    }
    expect(seen).toEqual([
      ['claude-sonnet-4-6', 'claude-sonnet-4-6'], ['claude-opus-4-6', 'claude-opus-4-6'], ['claude-sonnet-4-6', 'claude-sonnet-4-6'],
    ]);
    expect(document.activeElement).toBe(input);
  });

  it('the button toggles and draws label and family', () => {
    byId('model-toggle-btn').click();
    const button = byId('model-toggle-btn');
    expect([button.className, button.querySelector('.model-toggle-label').textContent]).toEqual(['model-toggle-btn sonnet', 'Sonnet']);
    byId('model-toggle-btn').click();
    expect([button.className, button.querySelector('.model-toggle-label').textContent]).toEqual(['model-toggle-btn opus', 'Opus']);
  });
});

describe('model labels and the list', () => {
  beforeEach(async () => {
    await startAs('alice');
  });

  it.each([
    ['', 'Auto', ''],
    ['claude-sonnet-4-6', 'Sonnet', 'sonnet'],
    ['claude-haiku-4-5', 'Haiku', 'haiku'],
    ['gpt-5', '5', ''],
    ['mymodel', 'Mymodel', ''],
    ['my--model', 'My', ''],
    ['x-opus-sonnet', 'Opus', 'opus'],
  ])('%j is labelled %j with family %j', (id, label, family) => {
    expect([page.models.shortModelLabel(id), page.models.modelFamily(id)]).toEqual([label, family]);
  });

  const offered = () => [...byId('settings-model').options].map((option) => [option.value, option.textContent]);
  const builtIn = [['', 'Default'], ['claude-sonnet-4-6', 'Sonnet 4.6'], ['claude-opus-4-6', 'Opus 4.6'], ['claude-haiku-4-5', 'Haiku 4.5']];

  it.each([
    ['missing', undefined, builtIn],
    ['empty', { models: [] }, builtIn],
    ['not a list', { models: 'x' }, builtIn],
    ['no usable entry', { models: [{ label: 'No id' }, { id: 7 }, null] }, builtIn],
    ['two new models, one without a label', { models: [{ id: 'm-new', label: 'New One' }, { id: 'm-bare' }, { id: '' }] },
      [['', 'Default'], ['m-new', 'New One'], ['m-bare', 'm-bare']]],
  ])('config/models %s', (_, data, expected) => {
    page.models.listenModels();
    if (data) store.documents.set('config/models', data);
    store.emit('config/models');
    expect(offered()).toEqual(expected);
  });

  it('a listener error gives the built-in list', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    page.models.listenModels();
    store.listeners.find((entry) => entry.path === 'config/models').error(new Error('denied'));
    expect(offered()).toEqual(builtIn);
  });

  it('a model the new list lacks leaves the select on Default while runs keep it', () => {
    page.current.currentSettings.claude.model = 'claude-opus-4-6';
    page.form.fillSettingsForm();
    page.models.setModelList([{ id: 'm-a', label: 'A' }]);
    expect(byId('settings-model').value).toBe('');
    expect(page.current.runSettings().model).toBe('claude-opus-4-6');
    expect(byId('model-toggle-btn').textContent).toBe('OpusTab');
  });

  it('markup in ids and labels shows as text', () => {
    page.models.setModelList([{ id: '<img src=x onerror=alert(1)>-<b>x</b>', label: '<b>Bold</b> one' }]);
    page.current.currentSettings.claude.model = '<img src=x onerror=alert(1)>-<b>x</b>';
    page.models.updateModelToggle();
    expect(byId('settings-model').options[1].textContent).toBe('<b>Bold</b> one');
    expect(byId('model-toggle-btn').querySelector('.model-toggle-label').textContent).toBe('<b>Bold</b>');
    expect(document.querySelector('#settings-panel img, #model-toggle-btn img, #settings-panel b')).toBeNull();
  });
});

describe('a model changed on the phone', () => {
  beforeEach(async () => {
    await startAs('alice', { claude: { model: 'claude-haiku-4-5', maxTurns: 3 } });
    await page.store.loadSettings('alice');
    page.listener.listenSettingsModel();
  });

  const phoneWrites = (data) => {
    store.documents.set(settingsPath('alice'), data);
    store.emit(settingsPath('alice'));
  };

  it.each([
    ['sets another model', { claude: { model: 'claude-opus-4-6', maxTurns: 9 } }, 'claude-opus-4-6', 'Opus', 'model-toggle-btn opus'],
    ['removes the claude group', { ui: {} }, '', 'Auto', 'model-toggle-btn'],
  ])('%s: the select and the button follow, nothing else is taken and nothing is written', (_, data, model, label, className) => {
    phoneWrites(data);
    expect([page.current.currentSettings.claude.model, byId('settings-model').value]).toEqual([model, model]);
    expect(page.current.currentSettings.claude.maxTurns).toBe(3);
    expect(byId('model-toggle-btn').querySelector('.model-toggle-label').textContent).toBe(label);
    expect(byId('model-toggle-btn').className).toBe(className);
    expect(settingsWrites()).toEqual([]);
  });

  it('an older snapshot while a model change waits for its save does not undo it', async () => {
    vi.useFakeTimers();
    byId('model-toggle-btn').click();
    store.emit(settingsPath('alice'));
    expect(page.current.currentSettings.claude.model).toBe('claude-sonnet-4-6');
    await vi.advanceTimersByTimeAsync(500);
    store.emit(settingsPath('alice'), { hasPendingWrites: true });
    expect(page.current.currentSettings.claude.model).toBe('claude-sonnet-4-6');
    expect(store.documents.get(settingsPath('alice')).claude.model).toBe('claude-sonnet-4-6');
  });

  it('a missing document changes nothing', () => {
    store.documents.delete(settingsPath('alice'));
    store.emit(settingsPath('alice'));
    expect(page.current.currentSettings.claude.model).toBe('claude-haiku-4-5');
  });
});

describe('account boundaries', () => {
  const aliceStored = {
    claude: { systemPrompt: 'Alice only', permissionMode: true, model: 'claude-opus-4-6' }, ui: { language: 'ja', fontSize: 'large' },
  };

  it("after sign-out the defaults are in force, so Bob's failed load runs nothing of Alice's", async () => {
    await startAs('alice', aliceStored);
    await page.store.loadSettings('alice');
    page.hooks.accountHooks.resetSettings();
    page.session.setCurrentUser({ uid: 'bob' });
    store.failReads = new Error('offline');
    await page.store.loadSettings('bob');
    expect(page.current.runSettings()).toEqual({ model: '', maxTurns: 0, systemPrompt: '', skipPermissions: false });
    expect([byId('settings-system-prompt').value, byId('settings-permission-mode').checked, document.body.className])
      .toEqual(['', false, 'font-medium']);
  });

  it("a save and a desktop name started for Alice write nothing once Bob is signed in", async () => {
    localStorage.setItem('velmo_desktop_id', 'desk-1');
    await startAs('alice', aliceStored);
    (await import('../account/desktop.js')).loadStoredDesktopId();
    for (const uid of ['alice', 'bob']) store.documents.set(`users/${uid}/desktops/desk-1`, { name: 'Old' });
    await page.store.loadSettings('alice');
    vi.useFakeTimers();
    change('settings-max-turns', '8');
    byId('settings-desktop-name').value = 'Alice PC';
    byId('settings-desktop-name').dispatchEvent(new Event('input'));
    page.session.setCurrentUser({ uid: 'bob' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.writes).toEqual([]);
  });

  it('until a load succeeds, a save merges only the changed members; the first server snapshot completes the load', async () => {
    await startAs('bob', { claude: { systemPrompt: 'Bob stored', maxTurns: 2 }, ui: { fontSize: 'small' } });
    store.failReads = new Error('offline');
    await page.store.loadSettings('bob');
    page.listener.listenSettingsModel();
    vi.useFakeTimers();
    change('settings-max-turns', '6');
    await vi.advanceTimersByTimeAsync(500);
    expect(settingsWrites().map(([, , fields]) => fields)).toEqual([{ claude: { maxTurns: 6 }, updatedAt: 'SERVER_TIME' }]);
    store.emit(settingsPath('bob'), { fromCache: true });
    store.emit(settingsPath('bob'), { hasPendingWrites: true });
    expect(page.current.currentSettings.claude.systemPrompt).toBe('');
    store.emit(settingsPath('bob'));
    expect(page.current.currentSettings.claude).toMatchObject({ systemPrompt: 'Bob stored', maxTurns: 6 });
    expect(document.body.className).toBe('font-small');
    change('settings-notify-complete', false);
    await vi.advanceTimersByTimeAsync(500);
    expect(Object.keys(settingsWrites().at(-1)[2])).toEqual(['claude', 'ui', 'notification', 'updatedAt']);
    expect(store.documents.get(settingsPath('bob')).claude.systemPrompt).toBe('Bob stored');
  });
});

describe('logout', () => {
  it('closes the panel and writes a scheduled save before the account signs out', async () => {
    await startAs('alice', {});
    await page.store.loadSettings('alice');
    byId('settings-btn').click();
    change('settings-system-prompt', 'last words');
    byId('settings-logout').click();
    expect(byId('settings-panel').classList.contains('open')).toBe(false);
    await vi.waitFor(() => expect(logs).toEqual(['signed out; stored: last words']));
  });
});

describe('desktop name', () => {
  beforeEach(async () => {
    await startAs('alice');
    localStorage.setItem('velmo_desktop_id', 'desk-1');
    (await import('../account/desktop.js')).loadStoredDesktopId();
    store.documents.set('users/alice/desktops/desk-1', { name: 'Old' });
    vi.useFakeTimers();
  });

  const type = (text) => {
    byId('settings-desktop-name').value = text;
    byId('settings-desktop-name').dispatchEvent(new Event('input'));
  };

  it('saves the trimmed name 800 ms after the last keystroke, then says so', async () => {
    type('Wor');
    await vi.advanceTimersByTimeAsync(700);
    type('  Work PC ');
    await vi.advanceTimersByTimeAsync(799);
    expect(store.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.writes).toEqual([['update', 'users/alice/desktops/desk-1', { name: 'Work PC' }]]);
    expect(logs).toEqual(['Desktop name saved']);
  });

  it('a name of spaces only is not saved', async () => {
    type('   ');
    await vi.advanceTimersByTimeAsync(800);
    expect([store.writes, logs]).toEqual([[], []]);
  });

  it('a failed write is dropped without a message', async () => {
    store.failWrites = new Error('denied');
    type('New');
    await vi.advanceTimersByTimeAsync(800);
    expect(logs).toEqual([]);
  });
});

describe('launch at log-in', () => {
  it.each([
    ['on', false, 'plugin:autostart|enable'],
    ['off', true, 'plugin:autostart|disable'],
  ])('switching %s when the plug-in fails logs and sets the switch back', async (_, before, command) => {
    await startAs('alice');
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { [command]: () => { throw 'no autostart folder'; } } });
    const toggle = byId('settings-autostart');
    toggle.checked = !before;
    toggle.dispatchEvent(new Event('change'));
    await vi.waitFor(() => expect(logs).toEqual(['Error: Autostart: no autostart folder']));
    expect(toggle.checked).toBe(before);
  });

  it('the fill shows the system state', async () => {
    await startAs('alice');
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { 'plugin:autostart|is_enabled': () => true } });
    page.form.fillSettingsForm();
    await vi.waitFor(() => expect(byId('settings-autostart').checked).toBe(true));
  });
});

describe('reset and clear rows', () => {
  let asked;
  beforeEach(async () => {
    await startAs('alice');
    asked = [];
    const conversation = await import('../conversation/hooks.js');
    conversation.installConversationHooks({
      resetSession: async (id) => { asked.push(['reset', id]); return answer; },
      clearConversation: async (id) => { asked.push(['clear', id]); return answer; },
    });
    byId('settings-btn').click();
  });
  let answer = true;
  const panelOpen = () => byId('settings-panel').classList.contains('open');

  it.each([
    ['settings-reset-session', 'reset', true, false],
    ['settings-reset-session', 'reset', false, true],
    ['settings-clear', 'clear', true, false],
    ['settings-clear', 'clear', false, true],
  ])('%s on the shown project, answered %s', async (id, operation, yes, staysOpen) => {
    answer = yes;
    page.state.setActiveProjectId('P1');
    byId(id).click();
    await vi.waitFor(() => expect(asked).toEqual([[operation, 'P1']]));
    await Promise.resolve();
    expect(panelOpen()).toBe(staysOpen);
  });

  it('with no project shown, reset logs "No project path found" and clear does nothing', async () => {
    byId('settings-reset-session').click();
    byId('settings-clear').click();
    await Promise.resolve();
    expect([asked, logs, panelOpen()]).toEqual([[], ['No project path found'], true]);
  });

  it('while the shown project runs, neither acts', async () => {
    page.state.setActiveProjectId('P1');
    (await import('../requests/runs.js')).runningProjects.set('P1', true);
    byId('settings-reset-session').click();
    byId('settings-clear').click();
    await Promise.resolve();
    expect([asked, logs, panelOpen()]).toEqual([[], [], true]);
  });
});
