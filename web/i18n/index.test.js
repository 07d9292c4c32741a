import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import {
  translate, setLanguage, detectSystemLanguage, applyTranslations, translationTables, supportedLanguages,
  setStateText, setFixedText,
} from './index.js';
import * as i18n from './index.js';
import { loadPageMarkup } from '../test-support/page-markup.js';

const sameEverywhere = [
  'app_title', 'toolbar_firebase', 'settings_claude', 'log_stderr',
  'pin_tag_playstore', 'pin_tag_appstore', 'pin_tag_firebase', 'pin_tag_github',
];

const placeholdersOf = (text) => [...text.matchAll(/\{([^{}]+)\}/g)].map((match) => match[1]).sort();

describe('translate', () => {
  beforeEach(() => setLanguage('en'));

  it.each([
    ['every occurrence of a placeholder', '{x} and {x}', { x: 1 }, '1 and 1'],
    ['an inserted value is not scanned again', 'log_watching', { name: 'a {name} b' }, 'Watching: a {name} b'],
    ['a value holding another placeholder stays literal', '{a}-{b}', { a: '{b}', b: 'B' }, '{b}-B'],
    ['a placeholder without a parameter stays', 'usage_reset_days', { days: 2 }, '2d {hours}h'],
    ['a value that is not text is converted', 'toolbar_listening', { count: 0 }, 'Listening (0)'],
    ['an error becomes its name and message', 'log_error', { error: new TypeError('boom') }, 'Error: TypeError: boom'],
    ['a key no table holds gives the key', 'no_such_key', {}, 'no_such_key'],
    ['parameters default to none', 'settings_delete_confirm', undefined, 'Delete project "{name}"?'],
    ['replacement is plain text, not a pattern', 'log_send_failed', { error: '$& $1 $$' }, 'Send failed: $& $1 $$'],
  ])('%s', (_, key, params, expected) => {
    expect(translate(key, params)).toBe(expected);
  });

  it('uses the current language and falls back to English, then to the key', () => {
    setLanguage('ko');
    expect(translate('log_watching', { name: 'app' })).toBe('감시 중: app');
    const korean = translationTables.ko.log_watching;
    delete translationTables.ko.log_watching;
    try {
      expect(translate('log_watching', { name: 'app' })).toBe('Watching: app');
    } finally {
      translationTables.ko.log_watching = korean;
    }
    expect(translate('no_such_key')).toBe('no_such_key');
  });

  it('selects English for a language it does not know', () => {
    setLanguage('ja');
    setLanguage('fr');
    expect(i18n.currentLanguage).toBe('en');
    expect(translate('toolbar_processing')).toBe('Processing...');
  });
});

describe('translation tables', () => {
  // Reports the first key whose presence or placeholders differ from English.
  function firstDifference() {
    const english = translationTables.en;
    for (const lang of supportedLanguages) {
      const table = translationTables[lang];
      for (const key of Object.keys(english)) {
        if (!(key in table)) return `${lang} lacks ${key}`;
        if (placeholdersOf(table[key]).join() !== placeholdersOf(english[key]).join()) {
          return `${lang}.${key} has placeholders {${placeholdersOf(table[key])}}`;
        }
      }
      for (const key of Object.keys(table)) {
        if (!(key in english)) return `${lang} has extra key ${key}`;
      }
    }
    return null;
  }

  it('hold the same keys and the same placeholders per key in every language', () => {
    expect(Object.keys(translationTables.en)).toHaveLength(269);
    expect(firstDifference()).toBeNull();
  });

  it('translate every key except the eight that are the same everywhere', () => {
    for (const lang of ['ko', 'ja', 'zh']) {
      const copied = Object.keys(translationTables.en)
        .filter((key) => translationTables[lang][key] === translationTables.en[key]);
      expect(copied.sort(), lang).toEqual([...sameEverywhere].sort());
    }
  });
});

describe('detectSystemLanguage', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['ko-KR', 'ko'],
    ['zh-TW', 'zh'],
    ['ja', 'ja'],
    ['fr-FR', 'en'],
    ['EN-us', 'en'],
    ['KO-kr', 'en'],
    ['', 'en'],
  ])('%j gives %s', (tag, expected) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);
    expect(detectSystemLanguage()).toBe(expected);
  });
});

describe('setLanguage and applyTranslations', () => {
  beforeEach(() => loadPageMarkup());

  it('rewrites text, placeholder and title marks and the root language', () => {
    setLanguage('ja');
    expect(document.documentElement.getAttribute('lang')).toBe('ja');
    expect(document.getElementById('login-btn').textContent).toBe('ログイン');
    expect(document.getElementById('login-email').getAttribute('placeholder')).toBe('メールアドレス');
    expect(document.getElementById('settings-btn').getAttribute('title')).toBe('設定');
  });

  it('includes marked elements added later and leaves unmarked text alone', () => {
    setLanguage('ko');
    const added = document.createElement('option');
    added.dataset.i18n = 'settings_model_default';
    document.body.append(added);
    const written = document.createElement('div');
    written.textContent = translate('log_conversation_cleared');
    document.body.append(written);
    setLanguage('en');
    expect(added.textContent).toBe('Default');
    expect(written.textContent).toBe('대화를 삭제했습니다');
  });

  it('redraws a text that follows state from its state, until it is given a fixed text', () => {
    const line = document.createElement('div');
    document.body.append(line);
    let count = 1;
    setStateText(line, () => translate('toolbar_listening', { count }));
    count = 2;
    setLanguage('ja');
    expect(line.textContent).toBe(translationTables.ja.toolbar_listening.replace('{count}', '2'));
    setFixedText(line, 'auth/network-request-failed');
    setLanguage('en');
    expect(line.textContent).toBe('auth/network-request-failed');
  });

  it('applies again without a language change', () => {
    setLanguage('zh');
    document.getElementById('listener-text').textContent = 'Listening (3)';
    applyTranslations();
    expect(document.getElementById('listener-text').textContent).toBe('空闲');
  });
});
