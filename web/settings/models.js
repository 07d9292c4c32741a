// The models offered for project runs: the service-wide list in config/models, or the built-in
// three when it gives none; they fill the Model select and label the model button.
import { doc, onSnapshot } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { el } from '../foundation/dom.js';
import { storedList } from '../foundation/stored-values.js';
import { translate } from '../i18n/index.js';
import { currentSettings, settingText } from './current-settings.js';

export const builtInModels = Object.freeze([
  Object.freeze({ id: 'claude-sonnet-4-6', label: 'Sonnet 4.6' }),
  Object.freeze({ id: 'claude-opus-4-6', label: 'Opus 4.6' }),
  Object.freeze({ id: 'claude-haiku-4-5', label: 'Haiku 4.5' }),
]);

const nonEmptyText = (value) => typeof value === 'string' && value !== '';

// The entries that can be offered: an entry needs a text id; a missing label shows the id.
// A list with no such entry gives the built-in list.
export function usableModels(list) {
  const usable = storedList(list)
    .filter((entry) => nonEmptyText(entry?.id))
    .map((entry) => ({ id: entry.id, label: nonEmptyText(entry.label) ? entry.label : entry.id }));
  return usable.length > 0 ? usable : builtInModels;
}

const modelsInForce = () => window._dynamicModels ?? builtInModels;

export function shortModelLabel(id) {
  if (!id) return 'Auto';
  const entry = modelsInForce().find((model) => model.id === id);
  if (entry) return entry.label.split(' ')[0];
  const parts = id.split('-');
  const part = parts[1] || parts[0];
  return part.charAt(0).toUpperCase() + part.slice(1);
}

export function modelFamily(id) {
  if (!id) return '';
  return ['opus', 'sonnet', 'haiku'].find((family) => id.includes(family)) ?? '';
}

export function updateModelToggle() {
  const button = document.getElementById('model-toggle-btn');
  if (!button) return;
  const id = settingText(currentSettings.claude.model);
  button.replaceChildren(
    el('span', { className: 'model-toggle-label', text: shortModelLabel(id) }),
    el('span', { className: 'model-toggle-tab-hint', text: 'Tab' }),
  );
  button.className = `model-toggle-btn ${modelFamily(id)}`.trim();
}

export function setModelList(list) {
  window._dynamicModels = list;
  const select = document.getElementById('settings-model');
  if (select) {
    const remembered = select.value;
    const defaultOption = el('option', {
      value: '', text: translate('settings_model_default'), dataset: { i18n: 'settings_model_default' },
    });
    select.replaceChildren(defaultOption, ...list.map((model) => el('option', { value: model.id, text: model.label })));
    select.value = list.some((model) => model.id === remembered) ? remembered : '';
  }
  updateModelToggle();
}

let modelsUnsubscribe = null;

export function stopModelListener() {
  modelsUnsubscribe?.();
  modelsUnsubscribe = null;
}

export function listenModels() {
  stopModelListener();
  modelsUnsubscribe = onSnapshot(
    doc(db, 'config', 'models'),
    (snapshot) => setModelList(usableModels(snapshot.exists() ? snapshot.data().models : null)),
    (error) => {
      console.error('[Models] Listen error:', error);
      setModelList(builtInModels);
    },
  );
}
