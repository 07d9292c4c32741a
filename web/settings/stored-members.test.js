// @vitest-environment jsdom
// Settings members that another client stored with a type the page cannot show. jsdom turns a value
// put into a control into text as a browser does, so a value that cannot become text throws here
// as it does in the window.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadSettingsPage, settingsPath } from './test-fixture.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { unusableTexts } from '../test-support/stored-values.js';

const firestore = vi.hoisted(() => ({ fake: null }));
vi.mock('firebase/firestore', async () => {
  firestore.fake = (await import('./test-fixture.js')).createFirestoreFake();
  return firestore.fake.module;
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));

let page;
let bridge;
const byId = (id) => document.getElementById(id);
const shown = () => ['settings-model', 'settings-system-prompt', 'settings-language', 'settings-font-size']
  .map((id) => byId(id).value);

beforeEach(async () => {
  bridge = installFakeBridge({ commands: { 'plugin:autostart|is_enabled': () => false } });
  page = await loadSettingsPage('alice');
  firestore.fake.reset();
});

afterEach(() => bridge.uninstall());

describe.each(unusableTexts)('a text member stored as %s', (_, value) => {
  it('loaded: the controls show it as missing and runs take no model', async () => {
    firestore.fake.documents.set(settingsPath('alice'), {
      claude: { model: value, systemPrompt: value }, ui: { language: value, fontSize: value },
    });
    await page.store.loadSettings('alice');
    // The font size shows the default "medium" had the load failed.
    expect(shown()).toEqual(['', '', '', '']);
    expect(page.current.runSettings()).toMatchObject({ model: '', systemPrompt: '' });
  });

  it('set as the model on the phone: the select and the button show the default', async () => {
    firestore.fake.documents.set(settingsPath('alice'), { claude: { model: 'claude-opus-4-6' } });
    await page.store.loadSettings('alice');
    page.listener.listenSettingsModel();
    firestore.fake.documents.set(settingsPath('alice'), { claude: { model: value } });
    firestore.fake.emit(settingsPath('alice'));
    expect(byId('settings-model').value).toBe('');
    expect(byId('model-toggle-btn').querySelector('.model-toggle-label').textContent).toBe('Auto');
    expect(page.current.runSettings().model).toBe('');
  });
});
