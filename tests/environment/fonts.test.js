// The machine that the set-up prepares can draw every text of the page: a font
// for each language of the translation tables and for every symbol that the
// page's files contain, literally or as an escape (web/, test files aside).
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const webFolder = path.resolve(import.meta.dirname, '../../web');
const isTestFile = (file) => /\.test\.js$|(^|\/)test[-.]|\/test-support\//.test(file);

function pageFiles() {
  return readdirSync(webFolder, { recursive: true })
    .filter((file) => /\.(js|html|css)$/.test(file) && !isTestFile(file))
    .map((file) => readFileSync(path.join(webFolder, file), 'utf8'));
}

// Letters are the languages' business; marks, format characters, spaces and digits draw with
// whatever font draws their neighbours.
const DRAWN_BY_LANGUAGE = /[\p{L}\p{M}\p{Cf}\p{Zs}\p{N}]/u;

// JS escapes (\u2026, \u{1F4CC}) and CSS escapes in strings ("\2713").
const ESCAPES = /\\u\{([0-9a-fA-F]{1,6})\}|\\u([0-9a-fA-F]{4})|(?<=["'])\\([0-9a-fA-F]{2,6})/g;

function symbolsIn(texts) {
  const symbols = new Set();
  for (const text of texts) {
    for (const character of text) {
      if (character.codePointAt(0) > 0x7f && !DRAWN_BY_LANGUAGE.test(character)) symbols.add(character.codePointAt(0));
    }
    for (const [, braced, plain, css] of text.matchAll(ESCAPES)) {
      const codePoint = parseInt(braced ?? plain ?? css, 16);
      if (codePoint > 0x7f && !DRAWN_BY_LANGUAGE.test(String.fromCodePoint(codePoint))) symbols.add(codePoint);
    }
  }
  return [...symbols].sort((a, b) => a - b);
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

  it('collects symbols written literally and as JS or CSS escapes, and no letters', () => {
    const found = symbolsIn([
      "const mark = '\\u29C9'; // →",
      "label: '\\u{1F4CC} 한국어 ✓ 。'",
      '.done::before { content: "\\2713"; } a { color: #\\u0041; }',
    ]);
    expect(found.map(hex)).toEqual(['2192', '2713', '29C9', '3002', '1F4CC']);
  });

  const symbols = symbolsIn(pageFiles());

  it('finds the symbols that fonts once lacked among the page\'s own', () => {
    // The clone mark and the clone row's prefix, written as escapes in the page.
    expect(symbols).toEqual(expect.arrayContaining([0x29c9, 0x270e]));
  });

  it.each(symbols.map((codePoint) => [hex(codePoint), String.fromCodePoint(codePoint)]))(
    'a font draws U+%s %s',
    (code) => {
      expect(fontFamilies(`:charset=${code.toLowerCase()}`)).not.toBe('');
    },
  );
});
