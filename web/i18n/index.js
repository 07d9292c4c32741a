import en from './en.js';
import ko from './ko.js';
import ja from './ja.js';
import zh from './zh.js';

export const supportedLanguages = ['en', 'ko', 'ja', 'zh'];
export const translationTables = { en, ko, ja, zh };

export let currentLanguage = 'en';
let currentTable = en;

const placeholderPattern = /\{([^{}]+)\}/g;

// One pass over the text: a parameter's value is inserted as it is and never
// scanned for placeholders again, so a name such as "{name}" shows literally.
export function translate(key, params = {}) {
  const text = currentTable[key] ?? en[key] ?? key;
  return text.replace(placeholderPattern, (placeholder, name) =>
    Object.hasOwn(params, name) ? String(params[name]) : placeholder);
}

export function detectSystemLanguage() {
  const tag = navigator.language || 'en';
  const primary = tag.split('-')[0];
  return supportedLanguages.includes(primary) ? primary : 'en';
}

export function setLanguage(lang) {
  const code = supportedLanguages.includes(lang) ? lang : 'en';
  currentLanguage = code;
  currentTable = translationTables[code];
  document.documentElement.setAttribute('lang', code);
  applyTranslations();
}

// Elements whose text follows state (a stop mode, a count-down, a status line) -> the function
// that makes their text now; a language change asks it, so such a text never keeps the old
// language nor falls back to a marked element's idle text.
const stateTexts = new WeakMap();

export function setStateText(node, makeText) {
  stateTexts.set(node, makeText);
  node.dataset.i18nState = '';
  node.textContent = makeText();
}

// A text that no longer follows state (a message from outside, or nothing).
export function setFixedText(node, text) {
  stateTexts.delete(node);
  delete node.dataset.i18nState;
  node.textContent = text;
}

export function applyTranslations() {
  for (const node of document.querySelectorAll('[data-i18n], [data-i18n-state]')) {
    const makeText = stateTexts.get(node);
    if (makeText) node.textContent = makeText();
    else if (node.dataset.i18n) node.textContent = translate(node.dataset.i18n);
  }
  for (const node of document.querySelectorAll('[data-i18n-placeholder]')) {
    node.setAttribute('placeholder', translate(node.dataset.i18nPlaceholder));
  }
  for (const node of document.querySelectorAll('[data-i18n-title]')) {
    node.setAttribute('title', translate(node.dataset.i18nTitle));
  }
}
