// Pasting into the main input: files copied in the file manager arrive as their full paths, one
// per line, so that the prompt can name them. The web view cannot see those paths itself; the
// native side reads them from the clipboard.
import { invoke } from '../foundation/bridge.js';
import { pageElements } from '../foundation/elements.js';

const FILE_NAME_MAX_LENGTH = 260;

// Replaces the selection with the text and lets the input grow as if it had been typed.
export function insertAtCaret(text) {
  const input = pageElements.promptInput;
  if (!input) return;
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? start;
  input.value = input.value.slice(0, start) + text + input.value.slice(end);
  const caret = start + text.length;
  input.setSelectionRange(caret, caret);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

// A short single word that may be the name under which the file manager put files on the
// clipboard (some copy a file's name as plain text alongside it).
function mayBeCopiedFileName(text, types) {
  return text !== ''
    && !types.includes('text/html')
    && !/[/\\]/.test(text)
    && text.length <= FILE_NAME_MAX_LENGTH
    && !/[\r\n]/.test(text);
}

// Inserts the clipboard's file paths; without any, the fallback text (when there is one).
async function insertClipboardPaths(fallback) {
  let paths = [];
  try {
    paths = await invoke('get_clipboard_file_paths');
  } catch (error) {
    console.error('get_clipboard_file_paths error:', error);
  }
  if (Array.isArray(paths) && paths.length > 0) insertAtCaret(paths.join('\n'));
  else if (fallback) insertAtCaret(fallback);
}

// Resolves once whatever this paste inserts has been inserted; an ordinary paste is left to the
// web view. This web view offers files copied in the file manager as "text/uri-list" (without
// "Files"); a list of web links looks the same, so without file paths its text is pasted.
export function handlePaste(event) {
  const clipboard = event.clipboardData;
  const types = [...(clipboard?.types ?? [])];
  const plainText = clipboard?.getData('text/plain') ?? '';
  const text = plainText.trim();
  if (types.includes('Files')) {
    event.preventDefault();
    return insertClipboardPaths(null);
  }
  if (types.includes('text/uri-list')) {
    event.preventDefault();
    return insertClipboardPaths(plainText);
  }
  if (mayBeCopiedFileName(text, types)) {
    event.preventDefault();
    return insertClipboardPaths(text);
  }
  return Promise.resolve();
}
