// Pasting into the main input: when the native side is asked for the clipboard's files, and what
// ends up in the input.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadPageMarkup } from '../test-support/page-markup.js';
import { loadPageElements, pageElements } from '../foundation/elements.js';
import { handlePaste, insertAtCaret } from './paste.js';

const PATHS = ['C:\\Users\\me\\report.pdf', 'C:\\Users\\me\\photo.png'];
const FAILS = Symbol('the command fails');
let bridge;

function pasteEvent({ types = ['text/plain'], text = '', html = '' }) {
  const data = { 'text/plain': text, 'text/html': html };
  return {
    clipboardData: { types, getData: (type) => data[type] ?? '' },
    preventDefault: vi.fn(),
  };
}

function installClipboard(answer) {
  bridge = installFakeBridge({
    commands: {
      get_clipboard_file_paths: () => {
        if (answer === FAILS) throw 'PowerShell went away';
        return answer;
      },
    },
  });
}

beforeEach(() => {
  loadPageMarkup();
  loadPageElements();
  pageElements.promptInput.value = 'see: ';
  pageElements.promptInput.setSelectionRange(5, 5);
});

afterEach(() => {
  bridge?.uninstall();
  vi.restoreAllMocks();
});

describe('handlePaste', () => {
  const longName = 'x'.repeat(260);
  const cases = [
    { name: 'files on the clipboard: their paths, one per line', clip: { types: ['Files'] }, answer: PATHS, asks: true, inserted: PATHS.join('\n') },
    { name: 'files but the command finds none: nothing', clip: { types: ['Files'] }, answer: [], asks: true, inserted: '' },
    { name: 'files and the command fails: nothing', clip: { types: ['Files'] }, answer: FAILS, asks: true, inserted: '', logged: true },
    { name: 'files win over a text that comes with them', clip: { types: ['text/plain', 'Files'], text: 'photo.png' }, answer: PATHS, asks: true, inserted: PATHS.join('\n') },
    { name: 'files copied in this desktop\'s file manager (a URI list): their paths', clip: { types: ['text/uri-list'] }, answer: PATHS, asks: true, inserted: PATHS.join('\n') },
    { name: 'a URI list of web links: its text as it is', clip: { types: ['text/uri-list', 'text/plain'], text: 'https://example.com/a b' }, answer: [], asks: true, inserted: 'https://example.com/a b' },
    { name: 'a URI list and the command fails: its text', clip: { types: ['text/uri-list', 'text/plain'], text: 'https://example.com/' }, answer: FAILS, asks: true, inserted: 'https://example.com/', logged: true },
    { name: 'a short word without files: the word', clip: { text: 'report' }, answer: [], asks: true, inserted: 'report' },
    { name: 'a short word, trimmed', clip: { text: '  report \t' }, answer: [], asks: true, inserted: 'report' },
    { name: 'a short word while files were copied: the paths', clip: { text: 'report.pdf' }, answer: PATHS, asks: true, inserted: PATHS.join('\n') },
    { name: 'a short word and the command fails: the word', clip: { text: 'report' }, answer: FAILS, asks: true, inserted: 'report', logged: true },
    { name: '260 characters still ask', clip: { text: longName }, answer: [], asks: true, inserted: longName },
    { name: '261 characters paste as usual', clip: { text: `${longName}x` }, answer: PATHS, asks: false },
    { name: 'a text with html pastes as usual', clip: { types: ['text/plain', 'text/html'], text: 'report', html: '<b>report</b>' }, answer: PATHS, asks: false },
    { name: 'a text with a slash pastes as usual', clip: { text: 'src/main.js' }, answer: PATHS, asks: false },
    { name: 'a text with a backslash pastes as usual', clip: { text: 'C:\\temp' }, answer: PATHS, asks: false },
    { name: 'a text with a line break pastes as usual', clip: { text: 'two\nlines' }, answer: PATHS, asks: false },
    { name: 'an empty text pastes as usual', clip: { text: '   ' }, answer: PATHS, asks: false },
  ];

  it.each(cases)('$name', async ({ clip, answer, asks, inserted, logged }) => {
    installClipboard(answer);
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const event = pasteEvent(clip);
    await handlePaste(event);
    expect(event.preventDefault).toHaveBeenCalledTimes(asks ? 1 : 0);
    expect(bridge.argsOf('get_clipboard_file_paths')).toHaveLength(asks ? 1 : 0);
    if (asks) expect(pageElements.promptInput.value).toBe(`see: ${inserted}`);
    else expect(pageElements.promptInput.value).toBe('see: ');
    expect(consoleError.mock.calls.map((call) => call[0])).toEqual(logged ? ['get_clipboard_file_paths error:'] : []);
  });
});

describe('insertAtCaret', () => {
  it('replaces the selection, puts the caret after the text and raises the input event', () => {
    const input = pageElements.promptInput;
    input.value = 'open the old file now';
    input.setSelectionRange(9, 17);
    const heard = [];
    input.addEventListener('input', () => heard.push(input.value));
    insertAtCaret('/tmp/a.txt');
    expect(input.value).toBe('open the /tmp/a.txt now');
    expect([input.selectionStart, input.selectionEnd]).toEqual([19, 19]);
    expect(heard).toEqual(['open the /tmp/a.txt now']);
  });
});
