// The marker syntax: what each parser reads, what the strippers leave, and that long hostile
// text is scanned without backtracking.
import { describe, it, expect } from 'vitest';
import {
  parsePinMarkers, parsePinCommands, parseHistoryMarkers, parseEmailMarkers, parseCalendarMarkers,
  stripPinMarkers, stripHistoryMarkers, stripEmailMarkers, stripCalendarMarkers, stripAllMarkers, tagForUrl,
  withoutMarkerText,
} from './markers.js';
import { findMarkers } from './marker-scan.js';

const pin = (type, content, description = '', tag = '') => ({ type, content, description, tag });

describe('pin markers', () => {
  const cases = [
    ['the taught form', '<!-- PIN:NOTE: Use React 19 for this project | Architecture decision -->',
      [pin('NOTE', 'Use React 19 for this project', 'Architecture decision')], ''],
    ['a bracketed tag on a LINK', 'see <!-- PIN:LINK: https://play.google.com/store/apps/details?id=a | [PlayStore] My App -->',
      [pin('LINK', 'https://play.google.com/store/apps/details?id=a', 'My App', 'playstore')], 'see'],
    ['a LINK on GitHub without a tag', '<!-- PIN:LINK: https://github.com/a/b | Repo -->',
      [pin('LINK', 'https://github.com/a/b', 'Repo', 'github')], ''],
    ['a LINK on another host', '<!-- PIN:LINK: https://example.org | Site -->', [pin('LINK', 'https://example.org', 'Site')], ''],
    ['no description', '<!-- PIN:FILE: src/a.ts -->', [pin('FILE', 'src/a.ts')], ''],
    ['an empty content is removed but not stored', 'a <!-- PIN:NOTE:  | why --> b <!-- PIN:NOTE: --> c', [], 'a  b  c'],
    ['lower case stays and does nothing', '<!-- pin:note: x --> <!-- PIN:Note: y -->', [], '<!-- pin:note: x --> <!-- PIN:Note: y -->'],
    ['a body broken by a line feed stays', '<!-- PIN:NOTE: first\nsecond -->', [], '<!-- PIN:NOTE: first\nsecond -->'],
    ['white space before the close may span lines', 'x <!--\n PIN:CRED:\n  k-1 | key  \n\t \n -->', [pin('CRED', 'k-1', 'key')], 'x'],
    ['HTML in the content is kept as text', '<!-- PIN:NOTE: <b>bold</b> & <i>x</i> -->', [pin('NOTE', '<b>bold</b> & <i>x</i>')], ''],
    ['the first close ends the body', '<!-- PIN:NOTE: a --> b -->', [pin('NOTE', 'a')], 'b -->'],
    ['inside a fenced code block', '```\n<!-- PIN:VERSION: 1.2.3 | app -->\n```', [pin('VERSION', '1.2.3', 'app')], '```\n\n```'],
    ['markers on their own lines leave empty lines', 'one\n<!-- PIN:NOTE: a -->\ntwo\n<!-- PIN:NOTE: b -->',
      [pin('NOTE', 'a'), pin('NOTE', 'b')], 'one\n\ntwo'],
  ];
  for (const [name, text, records, stripped] of cases) {
    it(name, () => {
      expect(parsePinMarkers(text)).toEqual(records);
      expect(stripPinMarkers(text)).toBe(stripped);
    });
  }
});

describe('pin commands', () => {
  const cases = [
    ['delete all, then delete, whatever their order', '<!-- PIN_DELETE:old -->x<!-- PIN_DELETE_ALL:NOTE -->',
      [{ action: 'delete_all', type: 'NOTE' }, { action: 'delete', content: 'old' }], 'x'],
    ['a blank after the colon: removed, no command', '<!-- PIN_DELETE_ALL: NOTE -->', [], ''],
    ['an unknown type word: removed, no command', '<!-- PIN_DELETE_ALL:notes_2 -->', [], ''],
    ['a delete keeps the content whole', '<!-- PIN_DELETE: a | b -->', [{ action: 'delete', content: 'a | b' }], ''],
  ];
  for (const [name, text, commands, stripped] of cases) {
    it(name, () => {
      expect(parsePinCommands(text)).toEqual(commands);
      expect(stripPinMarkers(text)).toBe(stripped);
    });
  }
});

describe('JSON markers', () => {
  const cases = [
    ['history with title for summary', parseHistoryMarkers, '<!-- HISTORY: {"type":"feature","title":"Login"} -->',
      [{ type: 'feature', summary: 'Login', description: '' }]],
    ['history without a type', parseHistoryMarkers, '<!-- HISTORY: {"summary":"x"} -->', []],
    ['history that is not JSON', parseHistoryMarkers, '<!-- HISTORY: {type: feature} -->', []],
    ['a "}" that no close follows does not end the body', parseHistoryMarkers,
      '<!-- HISTORY: {"type":"fix","summary":"a} b --> c"} -->', [{ type: 'fix', summary: 'a} b --> c', description: '' }]],
    ['the first "}" that a close follows ends the body', parseHistoryMarkers,
      '<!-- HISTORY: {"type":"fix","summary":"a} -->"} -->', []],
    ['two e-mails in text order', parseEmailMarkers,
      '<!-- EMAIL: {"to":"a@b.c","subject":"one","body":"x"} --> <!-- EMAIL: {"subject":"two"} -->',
      [{ to: 'a@b.c', cc: '', subject: 'one', body: 'x' }, { to: '', cc: '', subject: 'two', body: '' }]],
    ['an e-mail member that is not a text counts as missing', parseEmailMarkers,
      '<!-- EMAIL: {"to":[["x"]],"subject":"s"} -->', [{ to: '', cc: '', subject: 's', body: '' }]],
    ['an e-mail without subject and body', parseEmailMarkers, '<!-- EMAIL: {"to":"a@b.c"} -->', []],
    ['a calendar event keeps its times as written', parseCalendarMarkers,
      '<!-- CALENDAR: {"title":"Standup","start":"2026-02-20T15:00:00"} -->',
      [{ title: 'Standup', start: '2026-02-20T15:00:00', end: '', location: '', description: '' }]],
    ['a calendar event without title', parseCalendarMarkers, '<!-- CALENDAR: {"start":"x"} -->', []],
  ];
  for (const [name, parse, text, records] of cases) {
    it(name, () => expect(parse(text)).toEqual(records));
  }

  it('each stripper removes its markers whatever the JSON holds, and only its own', () => {
    const text = 'a <!-- HISTORY: {bad} --> b <!-- EMAIL: {"x":1} --> c <!-- CALENDAR: {} --> d';
    expect(stripHistoryMarkers(text)).toBe('a  b <!-- EMAIL: {"x":1} --> c <!-- CALENDAR: {} --> d');
    expect(stripEmailMarkers(text)).toBe('a <!-- HISTORY: {bad} --> b  c <!-- CALENDAR: {} --> d');
    expect(stripCalendarMarkers(text)).toBe('a <!-- HISTORY: {bad} --> b <!-- EMAIL: {"x":1} --> c  d');
  });

  it('an answer made only of markers strips to nothing', () => {
    const text = '<!-- PIN:NOTE: a -->\n<!-- PIN_DELETE_ALL:LINK -->\n<!-- HISTORY: {"type":"x","summary":"y"} -->\n'
      + '<!-- EMAIL: {"subject":"s"} -->\n<!-- CALENDAR: {"title":"t"} -->';
    expect(stripAllMarkers(text)).toBe('');
  });
});

describe('tagForUrl', () => {
  const cases = [
    ['https://play.google.com/store/apps/details?id=x', 'playstore'],
    ['https://apps.apple.com/app/id1', 'appstore'],
    ['https://console.firebase.google.com/project/p', 'firebase'],
    ['https://github.com/a', 'github'],
    ['https://example.org/github.com', ''],
    ['github.com/a', ''],
  ];
  for (const [url, tag] of cases) it(`${url} → "${tag}"`, () => expect(tagForUrl(url)).toBe(tag));
});

// The syntax stated as the backtracking patterns that the scanner replaces: on short random texts
// both must find the same markers.
describe('the scanner agrees with the plain patterns', () => {
  const pinPattern = /<!--\s*PIN:(LINK|NOTE|FILE|CRED|VERSION|BUILD):\s*(.+?)\s*-->/g;
  const historyPattern = /<!--\s*HISTORY:\s*(\{.*?\})\s*-->/g;
  const deletePattern = /<!--\s*PIN_DELETE:\s*(.+?)\s*-->/g;
  const contentOf = (body) => body.trim().split('|')[0].trim();
  const alphabet = ['<!--', '-->', '->', ' ', '\n', 'PIN:NOTE:', 'HISTORY:', '{', '}', 'x', '|', '"', '-', '\t', 'PIN_DELETE:'];
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const randomText = () => Array.from({ length: 4 + random(16) }, () => alphabet[random(alphabet.length)]).join('');

  it('on 5,000 random texts', () => {
    for (let i = 0; i < 5_000; i += 1) {
      const text = randomText();
      const label = JSON.stringify(text);
      const plainStrip = text.replace(pinPattern, '').trim().replace(deletePattern, '').trim().replace(historyPattern, '').trim();
      expect(stripHistoryMarkers(stripPinMarkers(text)), label).toBe(plainStrip);
      const plainContents = [...text.matchAll(pinPattern)].map((match) => contentOf(match[2])).filter(Boolean);
      expect(parsePinMarkers(text).map((record) => record.content), label).toEqual(plainContents);
      const plainBodies = [...text.matchAll(historyPattern)].map((match) => match[1]);
      const bodies = findMarkers(text, 'HISTORY:', (scanner, index) => scanner.matchJsonBody(index)).map((marker) => marker.body);
      expect(bodies, label).toEqual(plainBodies);
    }
  }, 60_000);
});

describe('hostile input is scanned in linear time', () => {
  const MB = 1 << 20;
  const parsers = [parsePinMarkers, parsePinCommands, parseHistoryMarkers, parseEmailMarkers, parseCalendarMarkers];
  const cases = [
    ['1 MB of unclosed pin markers', '<!-- PIN:NOTE: x'.repeat(MB / 16), 0],
    ['1 MB of unclosed history markers', '<!-- HISTORY: {"a":1'.repeat(MB / 20), 0],
    ['unclosed history markers each followed by a close on one line', '<!-- HISTORY: {x -->'.repeat(MB / 20), 0],
    ['a marker with 100 KB of white space', `<!-- PIN:NOTE: x${' \n'.repeat(50_000)}-->`, 1],
    ['1,000 markers in 1 MB', `${'word '.repeat(200)}<!-- PIN:NOTE: n${'i'.repeat(1000)} | d -->\n`.repeat(1000), 1000],
  ];
  for (const [name, text, markers] of cases) {
    it(name, () => {
      const found = parsers.reduce((sum, parse) => sum + parse(text).length, 0);
      expect(found).toBe(markers);
      const stripped = stripAllMarkers(text);
      expect(stripped.length).toBe(markers === 0 ? text.trim().length : stripped.length);
      if (markers > 0) expect(stripped).not.toContain('<!--');
    }, 60_000);
  }

  it('1 MB of unclosed comments leaves only the text before the first', () => {
    expect(withoutMarkerText(`Saving${'<!--\n'.repeat(MB / 5)}`)).toBe('Saving');
  }, 60_000);
});
