// The hidden markers that the instruction texts teach Claude to write into its answers: pins,
// pin commands, work history, e-mail and calendar drafts. Keywords match exactly as written
// (case matters); a marker written any other way is neither acted on nor removed.
import { cutMarkers, findMarkers } from './marker-scan.js';

const PIN_TYPES = ['LINK', 'NOTE', 'FILE', 'CRED', 'VERSION', 'BUILD'];
const PIN_HEADS = PIN_TYPES.map((type) => `PIN:${type}:`);
const PIN_TYPE_WORD = new RegExp(`(${PIN_TYPES.join('|')})`, 'y');
const ANY_WORD = /[A-Za-z0-9_]+/y;
const LINK_TAG = /^\[([A-Za-z0-9_]+)\]\s*/;

const TAG_HOSTS = [
  ['play.google.com', 'playstore'],
  ['apps.apple.com', 'appstore'],
  ['console.firebase.google.com', 'firebase'],
  ['github.com', 'github'],
];

const shortBody = (scanner, index) => scanner.matchShortBody(index);
const jsonBody = (scanner, index) => scanner.matchJsonBody(index);

const pinMarkers = (text) => findMarkers(text, PIN_HEADS, shortBody);
const deleteAllMarkers = (text) => findMarkers(text, 'PIN_DELETE_ALL:', (scanner, index) => scanner.matchWord(index, PIN_TYPE_WORD));
// What the stripper removes: any word, and white space after the colon.
const wideDeleteAllMarkers = (text) =>
  findMarkers(text, 'PIN_DELETE_ALL:', (scanner, index) => scanner.matchWord(scanner.skipSpace(index), ANY_WORD));
const deleteMarkers = (text) => findMarkers(text, 'PIN_DELETE:', shortBody);
const jsonMarkers = (keyword) => (text) => findMarkers(text, keyword, jsonBody);
const historyMarkers = jsonMarkers('HISTORY:');
const emailMarkers = jsonMarkers('EMAIL:');
const calendarMarkers = jsonMarkers('CALENDAR:');

// The tag of a well-known service's address; empty for any other host and for a text that is
// not an absolute URL.
export function tagForUrl(url) {
  let host;
  try {
    host = new URL(url).host;
  } catch {
    return '';
  }
  return TAG_HOSTS.find(([serviceHost]) => host.includes(serviceHost))?.[1] ?? '';
}

function splitBody(body) {
  const trimmed = body.trim();
  const bar = trimmed.indexOf('|');
  if (bar === -1) return { content: trimmed, description: '' };
  return { content: trimmed.slice(0, bar).trim(), description: trimmed.slice(bar + 1).trim() };
}

function pinRecord(type, body) {
  const { content, description } = splitBody(body);
  if (!content) return null;
  if (type !== 'LINK') return { type, content, description, tag: '' };
  const tagged = LINK_TAG.exec(description);
  if (tagged) return { type, content, description: description.slice(tagged[0].length), tag: tagged[1].toLowerCase() };
  return { type, content, description, tag: tagForUrl(content) };
}

export function parsePinMarkers(text) {
  return pinMarkers(text).map(({ head, body }) => pinRecord(head.slice('PIN:'.length, -1), body)).filter(Boolean);
}

export function parsePinCommands(text) {
  const deleteAll = deleteAllMarkers(text).map(({ body }) => ({ action: 'delete_all', type: body }));
  const deletes = deleteMarkers(text)
    .map(({ body }) => body.trim())
    .filter(Boolean)
    .map((content) => ({ action: 'delete', content }));
  return [...deleteAll, ...deletes];
}

function parseObject(body) {
  try {
    const value = JSON.parse(body);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// Members are texts as Claude wrote them; anything else counts as missing, so that no odd value
// (a nested array) can make the answer that carries a draft unwritable.
const textOf = (value) => (typeof value === 'string' ? value : '');

function parseJsonMarkers(markers, toRecord) {
  return markers.map(({ body }) => parseObject(body)).filter(Boolean).map(toRecord).filter(Boolean);
}

export function parseHistoryMarkers(text) {
  return parseJsonMarkers(historyMarkers(text), (json) => {
    const type = textOf(json.type);
    const summary = textOf(json.summary) || textOf(json.title);
    if (!type || !summary) return null;
    return { type, summary, description: textOf(json.description) };
  });
}

export function parseEmailMarkers(text) {
  return parseJsonMarkers(emailMarkers(text), (json) => {
    const draft = { to: textOf(json.to), cc: textOf(json.cc), subject: textOf(json.subject), body: textOf(json.body) };
    return draft.subject || draft.body ? draft : null;
  });
}

export function parseCalendarMarkers(text) {
  return parseJsonMarkers(calendarMarkers(text), (json) => {
    const draft = {
      title: textOf(json.title),
      start: textOf(json.start),
      end: textOf(json.end),
      location: textOf(json.location),
      description: textOf(json.description),
    };
    return draft.title ? draft : null;
  });
}

const strip = (find) => (text) => cutMarkers(text, find(text));

export function stripPinMarkers(text) {
  return [pinMarkers, wideDeleteAllMarkers, deleteMarkers].reduce((rest, find) => strip(find)(rest), text);
}
export const stripHistoryMarkers = strip(historyMarkers);
export const stripEmailMarkers = strip(emailMarkers);
export const stripCalendarMarkers = strip(calendarMarkers);

// The answer as stored: every marker removed, in the order pins (with pin commands), history,
// e-mail, calendar.
export function stripAllMarkers(text) {
  return stripCalendarMarkers(stripEmailMarkers(stripHistoryMarkers(stripPinMarkers(text))));
}

const COMMENT_OPEN = '<!--';
const COMMENT_CLOSE = '-->';

// Text that leaves this page as something other than the answer (a status step, say): every
// marker removed, and so is every other comment, closed or not. A marker still being streamed
// has no "-->" yet and may run over several lines, so an unclosed comment takes the rest of the
// text with it: no credential leaks out of it, and no later "<!--" sends the search over the
// rest again.
export function withoutMarkerText(text) {
  const rest = stripAllMarkers(text);
  let kept = '';
  let from = 0;
  for (let open = rest.indexOf(COMMENT_OPEN); open !== -1; open = rest.indexOf(COMMENT_OPEN, from)) {
    kept += rest.slice(from, open);
    const close = rest.indexOf(COMMENT_CLOSE, open + COMMENT_OPEN.length);
    if (close === -1) return kept;
    from = close + COMMENT_CLOSE.length;
  }
  return kept + rest.slice(from);
}
