// The input bars: the main one under the shown project and one in each side panel. Their inputs
// grow with the text, Enter sends and Shift+Enter breaks the line, the send button stops a
// running project instead, and a file can be attached, dropped on the window or pasted as paths.
import { listenEvent } from '../foundation/bridge.js';
import { pageElements } from '../foundation/elements.js';
import { isProjectRunning } from '../requests/runs.js';
import { confirmStop } from '../requests/stop.js';
import { activeProjectId, panelElements } from './state.js';
import { installConversationHooks } from './hooks.js';
import {
  clearPanelAttachment, clearStagedAttachment, handleFileDrop, pickMainAttachment, pickPanelAttachment,
} from './attachments.js';
import { handlePaste } from './paste.js';
import { sendFromMainInput, sendFromPanel } from './send.js';

const MAIN_INPUT_HEIGHT = { min: 36, max: 120 };
const PANEL_INPUT_HEIGHT = { min: 30, max: 80 };

export function fitInputHeight(input, { min, max }) {
  input.style.height = 'auto';
  input.style.height = `${Math.max(min, Math.min(input.scrollHeight, max))}px`;
}

// An Enter that confirms an input method's composition (Korean, Japanese, Chinese) is the input
// method's own; sending then would send the half-typed text.
function isComposing(event) {
  return event.isComposing || event.keyCode === 229;
}

function sendOnEnter(event, send) {
  if (event.key !== 'Enter' || event.shiftKey || isComposing(event)) return;
  event.preventDefault();
  send();
}

function mainSendClicked() {
  if (activeProjectId && isProjectRunning(activeProjectId)) confirmStop(activeProjectId);
  else sendFromMainInput();
}

function panelSendClicked(projectId) {
  if (isProjectRunning(projectId)) confirmStop(projectId);
  else sendFromPanel(projectId);
}

function carriesFiles(event) {
  return [...(event.dataTransfer?.types ?? [])].includes('Files');
}

// The bar only shows that files may be dropped; the drop itself arrives as the window's event.
function watchDragsOverBar(bar) {
  const dragOver = (event) => {
    event.preventDefault();
    if (carriesFiles(event)) bar.classList.add('drag-over');
  };
  bar.addEventListener('dragenter', dragOver);
  bar.addEventListener('dragover', dragOver);
  bar.addEventListener('dragleave', (event) => {
    if (!bar.contains(event.relatedTarget)) bar.classList.remove('drag-over');
  });
}

function wireMainBar() {
  const { promptInput, sendBtn, attachBtn, stagedClear } = pageElements;
  if (promptInput) {
    promptInput.addEventListener('input', () => fitInputHeight(promptInput, MAIN_INPUT_HEIGHT));
    promptInput.addEventListener('keydown', (event) => sendOnEnter(event, sendFromMainInput));
    promptInput.addEventListener('paste', handlePaste);
    const bar = promptInput.closest('.input-bar');
    if (bar) watchDragsOverBar(bar);
  }
  sendBtn?.addEventListener('click', mainSendClicked);
  attachBtn?.addEventListener('click', pickMainAttachment);
  stagedClear?.addEventListener('click', clearStagedAttachment);
}

function wirePanelBars() {
  installConversationHooks({
    panelSendClicked,
    panelInputKeydown: (projectId, event) => sendOnEnter(event, () => sendFromPanel(projectId)),
    panelInputChanged: (projectId) => {
      const input = panelElements.get(projectId)?.input;
      if (input) fitInputHeight(input, PANEL_INPUT_HEIGHT);
    },
    panelAttachClicked: pickPanelAttachment,
    panelStagedCleared: clearPanelAttachment,
  });
}

// The web view must never open a dropped file itself: that would replace the page.
function keepDropsFromTheWebView() {
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());
}

export function initInputBar() {
  wireMainBar();
  wirePanelBars();
  keepDropsFromTheWebView();
  listenEvent('drag-drop', (event) => handleFileDrop(event.payload))
    .catch((error) => console.error('[inputBar] drop listener:', error));
}
