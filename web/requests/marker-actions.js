// What a run does with the markers in Claude's streamed text. The text block is scanned again at
// every text event, so each marker is acted on once per run, as soon as it is complete: its key
// goes into the run's `processedPinKeys`.
import { addDoc, serverTimestamp } from 'firebase/firestore';
import { tabStates } from '../conversation/state.js';
import { appendSystemLog } from '../conversation/render.js';
import {
  parsePinMarkers, parsePinCommands, parseHistoryMarkers, parseEmailMarkers, parseCalendarMarkers,
} from './markers.js';
import { applyPinCommand, savePin } from './pins.js';
import { historyOf } from './project-doc.js';

// marker: { type, summary, description }. Failures reach the developer console only.
export async function saveHistory(projectId, marker) {
  try {
    await addDoc(historyOf(projectId), {
      type: marker.type, summary: marker.summary, description: marker.description || '', createdAt: serverTimestamp(),
    });
    appendSystemLog(`[History] ${marker.summary}`, projectId);
  } catch (error) {
    console.error('[History] Failed to save:', error);
  }
}

const commandKey = (command) => `CMD:${command.action}:${command.action === 'delete_all' ? command.type : command.content}`;

// rawText: the whole raw Markdown of the run's current text block.
export function processMarkers(projectId, rawText) {
  const state = tabStates.get(projectId);
  if (!state) return;
  const isNew = (key) => {
    if (state.processedPinKeys.has(key)) return false;
    state.processedPinKeys.add(key);
    return true;
  };
  for (const pin of parsePinMarkers(rawText)) {
    if (isNew(`${pin.type}:${pin.content}`)) savePin(projectId, pin);
  }
  for (const command of parsePinCommands(rawText)) {
    if (isNew(commandKey(command))) applyPinCommand(projectId, command);
  }
  for (const entry of parseHistoryMarkers(rawText)) {
    if (isNew(`HISTORY:${entry.type}:${entry.summary}`)) saveHistory(projectId, entry);
  }
  for (const draft of parseEmailMarkers(rawText)) {
    if (isNew(`EMAIL:${draft.subject}`)) state.pendingEmail = draft;
  }
  for (const draft of parseCalendarMarkers(rawText)) {
    if (isNew(`CALENDAR:${draft.title}:${draft.start}`)) state.pendingCalendar = draft;
  }
}
