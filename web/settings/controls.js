// The settings controls: each change writes its member into `currentSettings` and schedules a
// save; the model button and Tab in the prompt input switch between the two main models.
import { currentSettings } from './current-settings.js';
import { changeSetting } from './store.js';
import { settingsElements, applySettings } from './form.js';
import { updateModelToggle } from './models.js';

const TOGGLE_PAIR = ['claude-sonnet-4-6', 'claude-opus-4-6'];

// The decimal integer at the start of the text ("2.5" gives 2), else 0.
export function maxTurnsFromText(text) {
  const turns = Number.parseInt(text, 10);
  return Number.isNaN(turns) ? 0 : turns;
}

export function toggleModel() {
  const [first, second] = TOGGLE_PAIR;
  const next = currentSettings.claude.model === first ? second : first;
  changeSetting('claude', 'model', next);
  if (settingsElements.model) settingsElements.model.value = next;
  updateModelToggle();
}

// control key, event, member, the value read from the control, what follows the change
const controlBindings = [
  ['model', 'change', 'claude.model', (control) => control.value, updateModelToggle],
  ['maxTurns', 'change', 'claude.maxTurns', (control) => maxTurnsFromText(control.value)],
  ['permissionMode', 'change', 'claude.permissionMode', (control) => control.checked],
  ['systemPrompt', 'input', 'claude.systemPrompt', (control) => control.value],
  ['language', 'change', 'ui.language', (control) => control.value, applySettings],
  ['fontSize', 'change', 'ui.fontSize', (control) => control.value, applySettings],
  ['autoScroll', 'change', 'ui.autoScroll', (control) => control.checked, applySettings],
  ['toolExpanded', 'change', 'ui.toolBlocksExpanded', (control) => control.checked, applySettings],
  ['notifyComplete', 'change', 'notification.workComplete', (control) => control.checked],
];

function handlePromptKeydown(event) {
  if (event.key !== 'Tab') return;
  event.preventDefault();
  toggleModel();
}

export function initSettingsControls() {
  for (const [key, eventName, name, readValue, after] of controlBindings) {
    const control = settingsElements[key];
    const [group, member] = name.split('.');
    control?.addEventListener(eventName, () => {
      changeSetting(group, member, readValue(control));
      after?.();
    });
  }
  document.getElementById('model-toggle-btn')?.addEventListener('click', toggleModel);
  document.getElementById('prompt-input')?.addEventListener('keydown', handlePromptKeydown);
}
