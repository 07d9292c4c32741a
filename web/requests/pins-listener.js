// Keeps each served project's pin list (`TabState` pins, oldest first) as Firestore holds it, and
// draws it where the project is seen: its side panel when detached, else the main column's sheet
// when shown. The list also feeds the system prompt's pins block.
import { onSnapshot, orderBy, query } from 'firebase/firestore';
import { activeProjectId, detachedProjects, panelElements, tabStates } from '../conversation/state.js';
import { conversationHooks } from '../conversation/hooks.js';
import { appendSystemLog } from '../conversation/render.js';
import { translate } from '../i18n/index.js';
import { deletePin } from './pins.js';
import { pinsOf, shortId } from './project-doc.js';
import { failureText } from '../account/failure-text.js';
import { storedText, storedWords } from '../foundation/stored-values.js';

export const PINS_RESTART_DELAY_MS = 3000;

function drawPins(projectId, pins) {
  const deleteAction = (pinId) => deletePin(projectId, pinId);
  if (detachedProjects.has(projectId)) {
    const sheet = panelElements.get(projectId)?.pinsSheet;
    if (sheet) conversationHooks.renderPinsSheet(pins, deleteAction, sheet);
  } else if (projectId === activeProjectId) {
    conversationHooks.renderPinsSheet(pins, deleteAction);
  }
}

// A PinDoc as the sheet, the pin commands and the system prompt use it: { id, type, content,
// description, tag }, its texts read once here. A member of another type counts as missing (a type
// then as NOTE), and the document's own id wins over any stored `id` member, which would otherwise
// make the delete button delete another pin or none.
function pinRecord(pin) {
  const { type, content, description, tag } = pin.data();
  return {
    id: pin.id,
    type: storedText(type) || 'NOTE',
    content: storedWords(content) ?? '',
    description: storedWords(description),
    tag: storedText(tag),
  };
}

function takeSnapshot(projectId, snapshot) {
  const state = tabStates.get(projectId);
  if (!state) return;
  state.pins = snapshot.docs.map(pinRecord);
  drawPins(projectId, state.pins);
}

// Returns the function that stops the listener. After an error the list keeps its last state and
// the listener starts again 3 s later, so that the sheet and the system prompt do not go stale.
export function listenPins(projectId) {
  const handle = { unsubscribe: () => {}, restartTimer: null, closed: false };
  const start = () => {
    handle.unsubscribe = onSnapshot(
      query(pinsOf(projectId), orderBy('createdAt', 'asc')),
      (snapshot) => takeSnapshot(projectId, snapshot),
      (error) => {
        console.error(`[pins] ${shortId(projectId)} listener error:`, error);
        appendSystemLog(translate('log_pin_load_failed', { error: failureText(error) }), projectId);
        if (handle.closed) return;
        handle.restartTimer = setTimeout(() => {
          if (!handle.closed) start();
        }, PINS_RESTART_DELAY_MS);
      },
    );
  };
  start();
  return () => {
    handle.closed = true;
    clearTimeout(handle.restartTimer);
    handle.unsubscribe();
  };
}
