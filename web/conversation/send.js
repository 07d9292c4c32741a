// Sending a prompt typed on this desktop: it is shown at once, written into the project's
// conversation (so that the phone sees it) and queued for Claude Code on this PC. A send keeps the
// project it started with, whatever is shown meanwhile.
import { pageElements } from '../foundation/elements.js';
import { translate } from '../i18n/index.js';
import { writeOwnUserMessage } from '../requests/own-writes.js';
import { enqueueRequest } from '../requests/queue.js';
import { addToCharCount } from '../requests/char-count.js';
import { attachmentPrompt } from '../requests/attachments.js';
import { failureText } from '../account/failure-text.js';
import { activeProjectId, panelElements, projectRegistry } from './state.js';
import { appendSystemLog, appendUserBubble } from './render.js';
import { expandOptionReplies } from './reply-shorthand.js';
import {
  clearPanelAttachment, clearStagedAttachment, isImageFileName, mainStagedAttachment,
} from './attachments.js';

function logSendFailure(error, projectId) {
  appendSystemLog(translate('log_send_failed', { error: failureText(error) }), projectId);
}

// The file itself is not uploaded: Claude is told where it lies on this PC.
async function sendWithFile(projectId, text, file) {
  const label = `[📎 ${file.name}]`;
  appendUserBubble(text ? `${label} ${text}` : label, projectId);
  try {
    await writeOwnUserMessage(projectId, {
      type: isImageFileName(file.name) ? 'image' : 'file', text, imageName: file.name,
    });
  } catch (error) {
    logSendFailure(error, projectId);
    return;
  }
  enqueueRequest(projectId, { text: attachmentPrompt(file.path || file.name, text), source: 'desktop' });
}

// The counter counts the conversation as stored: a refused write adds nothing.
async function sendText(projectId, text) {
  appendUserBubble(text, projectId);
  try {
    await writeOwnUserMessage(projectId, { type: 'text', text });
  } catch (error) {
    logSendFailure(error, projectId);
    return;
  }
  addToCharCount(projectId, text.length);
  enqueueRequest(projectId, { text: expandOptionReplies(text), source: 'desktop' });
}

// bar: { projectId, input, button, stagedFile, clearStaged }. The input is emptied and the
// button disabled before the write is awaited, so a second Enter meanwhile finds nothing to send.
async function sendFromBar({ projectId, input, button, stagedFile, clearStaged }) {
  const text = input.value.trim();
  if (!text && !stagedFile) return;
  if (!projectRegistry.get(projectId)?.path) {
    appendSystemLog(translate('log_no_project_path'), projectId);
    return;
  }
  button.disabled = true;
  input.value = '';
  input.style.height = 'auto';
  try {
    if (stagedFile) {
      clearStaged();
      await sendWithFile(projectId, text, stagedFile);
    } else {
      await sendText(projectId, text);
    }
  } finally {
    button.disabled = false;
    input.focus();
  }
}

export function sendFromMainInput() {
  const { promptInput, sendBtn } = pageElements;
  if (!activeProjectId || !promptInput || !sendBtn) return Promise.resolve();
  return sendFromBar({
    projectId: activeProjectId,
    input: promptInput,
    button: sendBtn,
    stagedFile: mainStagedAttachment(),
    clearStaged: clearStagedAttachment,
  });
}

export function sendFromPanel(projectId) {
  const panel = panelElements.get(projectId);
  if (!panel) return Promise.resolve();
  return sendFromBar({
    projectId,
    input: panel.input,
    button: panel.sendBtn,
    stagedFile: panel.stagedFile,
    clearStaged: () => clearPanelAttachment(projectId),
  });
}
