// The system prompt of a project run: the fixed instruction texts, the project's pins, the rules
// for the phone's requests and the user's own text, each separated by a blank line.
import { tabStates } from '../conversation/state.js';
import { runSettings } from '../settings/current-settings.js';
import {
  pinMarkerPrompt, historyMarkerPrompt, emailMarkerPrompt, calendarMarkerPrompt, finalReviewPrompt,
  noDisclosurePrompt, mobileCommandPrompt,
} from './instructions.js';

const PINS_LISTED = 50;

function pinLine(pin) {
  const line = `- [${pin.type}] ${pin.content}`;
  return pin.description ? `${line} — ${pin.description}` : line;
}

// The list is kept oldest first, so the last 50 are the newest, still oldest first.
function pinsBlock(pins) {
  return [
    'Current pins for this project:',
    ...pins.slice(-PINS_LISTED).map(pinLine),
    '',
    'You can manage pins with these commands:',
    '- <!-- PIN_DELETE_ALL:TYPE --> — Delete all pins of that type (e.g. <!-- PIN_DELETE_ALL:NOTE -->)',
    '- <!-- PIN_DELETE:content --> — Delete a specific pin by its content',
  ].join('\n');
}

// source: "mobile", "desktop" or "schedule".
export function buildSystemPrompt(projectId, source) {
  const pieces = [
    pinMarkerPrompt, historyMarkerPrompt, emailMarkerPrompt, calendarMarkerPrompt, finalReviewPrompt,
    noDisclosurePrompt,
  ];
  const pins = tabStates.get(projectId)?.pins ?? [];
  if (pins.length > 0) pieces.push(pinsBlock(pins));
  if (source === 'mobile') pieces.push(mobileCommandPrompt);
  const userPrompt = runSettings().systemPrompt;
  if (userPrompt) pieces.push(userPrompt);
  return pieces.join('\n\n');
}
