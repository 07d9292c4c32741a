// The machine that the set-up prepares can draw every text of the page: a font
// for each language of the translation tables and for every other character
// that the page's files contain, literally or as an escape (web/, test files aside).
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const webFolder = path.resolve(import.meta.dirname, '../../web');
const isTestFile = (file) => /\.test\.js$|(^|\/)test[-.]|\/test-support\//.test(file);
const isTranslationTable = (file) => file.startsWith('i18n/');
// Its tables hold the look-alikes of address punctuation in other scripts, which the page reads in
// a link's text to tell which host the text names; the page never draws them of its own.
const isReadOnly = (file) => file === path.join('foundation', 'link-text.js');

function pageFiles() {
  return readdirSync(webFolder, { recursive: true })
    .filter((file) => /\.(js|html|css)$/.test(file) && !isTestFile(file) && !isReadOnly(file))
    .map((file) => ({ text: readFileSync(path.join(webFolder, file), 'utf8'), table: isTranslationTable(file) }));
}

// Marks, format characters and spaces draw with the font of their neighbours; surrogate halves
// (written as escapes in code that repairs text) are never drawn. The letters of the
// translation tables are their languages' business (checked through the languages).
const NEVER_ALONE = /[\p{M}\p{Cf}\p{Zs}\p{Cs}]/u;
const LETTER = /\p{L}/u;

// JS escapes (\u2026, \u{1F4CC}) and CSS escapes in strings ("\2713").
const ESCAPES = /\\u\{([0-9a-fA-F]{1,6})\}|\\u([0-9a-fA-F]{4})|(?<=["'])\\([0-9a-fA-F]{2,6})/g;

function charactersIn(files) {
  const found = new Set();
  const consider = (character, table) => {
    const codePoint = character.codePointAt(0);
    if (codePoint <= 0x7f || NEVER_ALONE.test(character) || (table && LETTER.test(character))) return;
    found.add(codePoint);
  };
  for (const { text, table } of files) {
    for (const character of text) consider(character, table);
    for (const [, braced, plain, css] of text.matchAll(ESCAPES)) {
      consider(String.fromCodePoint(parseInt(braced ?? plain ?? css, 16)), table);
    }
  }
  return [...found].sort((a, b) => a - b);
}

function fontFamilies(pattern) {
  const listed = spawnSync('fc-list', [pattern, 'family'], { encoding: 'utf8' });
  if (listed.status !== 0) throw new Error(`fc-list ${pattern} failed: ${listed.stderr}`);
  return listed.stdout.trim();
}

const hex = (codePoint) => codePoint.toString(16).toUpperCase().padStart(4, '0');

describe('fonts for the page', () => {
  it.each(['ko', 'ja', 'zh'])('a font covers the language %s', (language) => {
    expect(fontFamilies(`:lang=${language}`)).not.toBe('');
  });

  it('collects characters written literally and as JS or CSS escapes, letters only outside the tables', () => {
    const found = charactersIn([
      { text: "const mark = '\\u29C9'; // → ㄴ é /[\\uD800-\\uDBFF]/", table: false },
      { text: "label: '\\u{1F4CC} 한국어 ✓ 。', other: '\\u00e9'", table: true },
      { text: '.done::before { content: "\\2713"; } a { color: #\\u0041; }', table: false },
    ]);
    expect(found.map(hex)).toEqual(['00E9', '2192', '2713', '29C9', '3002', '3134', '1F4CC']);
  });

  const characters = charactersIn(pageFiles());

  it('finds the characters that fonts once lacked among the page\'s own', () => {
    // The clone mark (an escape) and the clone row's prefix (a Hangul letter outside the tables).
    expect(characters).toEqual(expect.arrayContaining([0x29c9, 0x3134]));
  });

  it.each(characters.map((codePoint) => [hex(codePoint), String.fromCodePoint(codePoint)]))(
    'a font draws U+%s %s',
    (code) => {
      expect(fontFamilies(`:charset=${code.toLowerCase()}`)).not.toBe('');
    },
  );
});
