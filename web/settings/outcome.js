// The answer to an action taken in the settings panel: shown beside its control, where the user
// is looking (a conversation may not exist, or sits hidden behind the panel), and logged in the
// shown conversation as well when there is one.
import { setFixedText, setStateText } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { oneShortLine } from '../account/failure-text.js';

// makeText gives the text in the language in force, so the line follows a language change.
export function reportOutcome(lineId, makeText, { failed = false } = {}) {
  appendSystemLog(makeText());
  const line = document.getElementById(lineId);
  if (!line) return;
  line.classList.toggle('failed', failed);
  line.hidden = false;
  setStateText(line, () => oneShortLine(makeText()));
}

export function clearOutcome(lineId) {
  const line = document.getElementById(lineId);
  if (!line) return;
  line.hidden = true;
  setFixedText(line, '');
}
