import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { showFormDialog, showConfirmDialog } from './dialog.js';
import { setLanguage } from '../i18n/index.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadPageMarkup } from '../test-support/page-markup.js';

const overlay = () => document.getElementById('dialog-overlay');
const inputs = () => [...document.querySelectorAll('#dialog-body input')];
const buttons = () => [...document.querySelectorAll('#dialog-actions button')];
const [cancelButton, confirmButton] = [() => buttons()[0], () => buttons()[1]];
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Follows a promise without waiting for it, to tell a settled dialog from an open one.
function watch(promise) {
  const state = { settled: false, value: undefined };
  promise.then((value) => Object.assign(state, { settled: true, value }));
  return state;
}

function type(input, text) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
  loadPageMarkup();
  setLanguage('en');
});

describe('showFormDialog', () => {
  it('settles with the values as typed, in field order, empty ones included', async () => {
    const result = showFormDialog('New Project', [
      { label: 'Project name:', value: 'old' },
      { label: 'Project path:', placeholder: '/path/to/project' },
    ], '', 'Add');
    expect(overlay().classList.contains('open')).toBe(true);
    expect(document.activeElement).toBe(inputs()[0]);
    expect(inputs()[1].getAttribute('placeholder')).toBe('/path/to/project');
    type(inputs()[0], '');
    type(inputs()[1], '  /home/me/app  ');
    confirmButton().click();
    expect(await result).toEqual(['', '  /home/me/app  ']);
    expect(overlay().classList.contains('open')).toBe(false);
  });

  it('settles with null when cancelled', async () => {
    const result = showFormDialog('Reset Password', [{ label: 'Enter your email address:', value: 'a@b.c' }]);
    cancelButton().click();
    expect(await result).toBeNull();
    expect(overlay().classList.contains('open')).toBe(false);
  });

  it('works as a notice: a message, the default cancel text, the caller\'s label, an empty list', async () => {
    const result = showFormDialog('Reset Password', undefined, 'Password reset email sent to a@b.c.', 'OK');
    expect(document.querySelector('#dialog-body .dialog-message').textContent).toBe('Password reset email sent to a@b.c.');
    expect(buttons().map((button) => button.textContent)).toEqual(['Cancel', 'OK']);
    expect(buttons().map((button) => button.className)).toEqual(['settings-btn', 'settings-btn settings-btn-primary']);
    confirmButton().click();
    expect(await result).toEqual([]);
  });

  it('labels the confirm button "OK" and takes its texts as plain text', async () => {
    showFormDialog('<b>Title</b>', [{ label: '<i>Label</i>' }], '<img src=x>');
    expect(document.getElementById('dialog-title').textContent).toBe('<b>Title</b>');
    expect(document.querySelector('#dialog-body label').textContent).toBe('<i>Label</i>');
    expect(document.querySelector('#dialog-body .dialog-message').textContent).toBe('<img src=x>');
    expect(document.querySelector('#dialog-box b, #dialog-box i, #dialog-box img')).toBeNull();
    expect(confirmButton().textContent).toBe('OK');
  });

  it('ignores Enter, Escape and clicks on the shade', async () => {
    const state = watch(showFormDialog('Title', [{ label: 'Name' }]));
    for (const key of ['Enter', 'Escape']) {
      inputs()[0].dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    }
    overlay().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(state.settled).toBe(false);
    expect(overlay().classList.contains('open')).toBe(true);
  });

  it('replaces whatever the dialog showed before', async () => {
    showConfirmDialog('First question?');
    const result = showFormDialog('Second', [{ label: 'Name' }]);
    expect(document.querySelectorAll('#dialog-body .dialog-message')).toHaveLength(0);
    expect(buttons()).toHaveLength(2);
    confirmButton().click();
    expect(await result).toEqual(['']);
  });
});

describe('the folder picker field', () => {
  let bridge;
  afterEach(() => bridge.uninstall());

  async function pickWith(answer) {
    bridge = installFakeBridge({ commands: { 'plugin:dialog|open': answer } });
    showFormDialog('Edit', [{ label: 'Project path:', value: '/old/place', folderPicker: true }]);
    const row = document.querySelector('#dialog-body .dialog-input-row');
    const pick = row.querySelector('button');
    expect(pick.className).toBe('settings-btn');
    expect(pick.textContent).toBe('📂');
    pick.click();
    await settle();
    return row.querySelector('input').value;
  }

  it('asks for one folder and writes the chosen path into its input', async () => {
    expect(await pickWith(() => '/home/me/new place')).toBe('/home/me/new place');
    expect(bridge.argsOf('plugin:dialog|open')).toEqual([{ options: { directory: true, multiple: false } }]);
  });

  it.each([
    ['cancelled', () => null],
    ['failing', () => { throw 'dialog failed'; }],
  ])('leaves the input alone when the picker is %s', async (_, answer) => {
    expect(await pickWith(answer)).toBe('/old/place');
  });
});

describe('showConfirmDialog', () => {
  it('uses an empty title and the current language\'s labels by default, focusing nothing', () => {
    setLanguage('ko');
    document.body.focus();
    const before = document.activeElement;
    showConfirmDialog('현재 작업을 중지하시겠습니까?');
    expect(document.getElementById('dialog-title').textContent).toBe('');
    expect(buttons().map((button) => button.textContent)).toEqual(['취소', '확인']);
    expect(document.activeElement).toBe(before);
  });

  it.each([
    ['confirm', 1, true],
    ['cancel', 0, false],
  ])('settles on %s', async (_, index, expected) => {
    const result = showConfirmDialog('Delete project "x"?', 'Delete', 'Delete', 'Keep');
    expect(buttons().map((button) => button.textContent)).toEqual(['Keep', 'Delete']);
    expect(document.getElementById('dialog-title').textContent).toBe('Delete');
    buttons()[index].click();
    expect(await result).toBe(expected);
    expect(overlay().classList.contains('open')).toBe(false);
  });
});
