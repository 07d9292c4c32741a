// What a reader takes a link's visible text for. A text can look like an address of one site while
// the link opens another: with characters nobody sees (zero-width and direction marks, soft
// hyphens), with letters of another script that look like Latin ones, with full-width or other
// look-alike colons, dots and slashes, or with a non-breaking space. The text is read here as an eye
// reads it: those characters are removed or replaced by what they look like, and the hosts it then
// names are what the reader believes the link opens.
//
// A reader judges a link by how its text begins, and so does this reading: past the removal of
// unseen characters and the normalisation (one built-in pass each over the whole text), only the
// first READ_LENGTH characters are read. Its cost grows with the text's length no faster than those
// two passes, and the rest of it is bounded.

// Characters that draw nothing or only steer the direction of the text, soft hyphens among them.
const UNSEEN = /[\p{Default_Ignorable_Code_Point}\p{Cf}]/gu;

const pairs = (table) => Object.entries(table).flatMap(([plain, lookAlikes]) => [...lookAlikes].map((c) => [c, plain]));

// Punctuation of addresses and the characters that look like it and that Unicode normalisation
// leaves as they are (it already turns full-width colons, dots, slashes and "@" into plain ones).
const PUNCTUATION = new Map(pairs({
  '.': '\u3002\u0701\u0702\u06D4\uA4F8\u0660\u06F0',
  ':': '\u2236\uA789\u02D0\u02F8\u0589\u05C3\u0703\u0704\u16EC\uA4FD',
  '/': '\u2044\u2215\u29F8\u2571\u1735\u3033',
  '-': '\u2010\u2012\u2013\u2212\u02D7\u2043',
}));

// Cyrillic, Greek and other letters that are drawn like Latin ones in common fonts.
const LATIN_LOOK_ALIKES = new Map(pairs({
  a: '\u0430\u0410\u03B1\u0391\u0251', b: '\u0412\u0392\u042C', c: '\u0441\u0421\u03F2', d: '\u0501',
  e: '\u0435\u0415\u0395', g: '\u0261', h: '\u04BB\u041D\u0397', i: '\u0456\u0406\u03B9\u0399\u0131',
  j: '\u0458\u0408', k: '\u041A\u039A\u03BA', l: '\u04CF', m: '\u041C\u039C', n: '\u039D',
  o: '\u043E\u041E\u03BF\u039F\u0585', p: '\u0440\u0420\u03C1\u03A1', q: '\u051B', s: '\u0455\u0405',
  t: '\u0422\u03A4', u: '\u03C5\u057D', v: '\u03BD', w: '\u051D\u03C9', x: '\u0445\u0425\u03C7\u03A7',
  y: '\u0443\u0423\u03A5', z: '\u0396',
}));

// Two-letter endings that are country domains but far more often file names' extensions in what
// Claude writes (`main.py`, `README.md`): such a text is a file, not a site.
const FILE_EXTENSIONS = new Set([
  'ac', 'am', 'as', 'bz', 'cc', 'cl', 'cr', 'cs', 'db', 'do', 'el', 'ex', 'fs', 'gd', 'go', 'gz', 'hh', 'hs',
  'in', 'jl', 'js', 'kt', 'la', 'lo', 'ly', 'md', 'mk', 'ml', 'mm', 'mo', 'ms', 'nb', 'nu', 'pl', 'pm', 'po',
  'ps', 'py', 'rb', 're', 'rs', 'sc', 'sh', 'so', 'st', 'sv', 'tf', 'ts', 'ui', 'vb', 'xz',
]);
// Endings longer than two letters that readers know as web domains.
const WEB_DOMAINS = new Set([
  'com', 'org', 'net', 'edu', 'gov', 'mil', 'int', 'info', 'biz', 'name', 'pro', 'mobi', 'dev', 'app', 'xyz',
  'site', 'online', 'store', 'shop', 'tech', 'cloud', 'page', 'blog', 'news', 'link', 'live', 'top', 'club',
  'wiki', 'example', 'test', 'invalid', 'local', 'internal', 'onion', 'arpa',
]);

const LABEL = /^[\p{L}\p{N}\p{M}_-]+$/u;
const NUMBER_LABEL = /^\d{1,3}$/;
const READ_LENGTH = 2048;
const SCHEME = /^[a-z][a-z0-9+.-]*:[/\\]+/;
const AUTHORITY_END = /[/?#\\]/;
const SPACE = /\s/;
const SPACES = /\s+/g;
const ADDRESS_PUNCTUATION = new Set(['.', ':', '/', '\\', '@']);
const OPENING = new Set(['<', '(', '[', '{', '"', "'"]);
const CLOSING = new Set(['>', ')', ']', '}', '"', "'", '.', ',', ';', ':', '!', '?']);

// Replaces each character of the table by its plain form, calling back only for those characters.
function replacer(table) {
  const pattern = new RegExp(`[${[...table.keys()].join('')}]`, 'gu');
  return (text) => text.replace(pattern, (c) => table.get(c));
}
const plainPunctuation = replacer(PUNCTUATION);
const latinLetters = replacer(LATIN_LOOK_ALIKES);

// The beginning of the text as it is seen: unseen characters gone, compatibility forms (full width,
// non-breaking spaces) made plain, look-alike punctuation made the punctuation it looks like.
const seenBeginning = (text) => plainPunctuation(text.replace(UNSEEN, '').normalize('NFKC').trim().slice(0, READ_LENGTH));

const latinReading = (text) => latinLetters(text).toLowerCase();

// "github . com", "https: //github.com": white space beside an address's punctuation is not read.
const joinedAtPunctuation = (text) => text.replace(SPACES, (blanks, at, whole) => (
  ADDRESS_PUNCTUATION.has(whole[at - 1]) || ADDRESS_PUNCTUATION.has(whole[at + blanks.length]) ? '' : ' '));

// "<github.com>", "(github.com).": the brackets, quotes and sentence marks around an address.
function unwrapped(text) {
  let start = 0;
  let end = text.length;
  while (start < end && OPENING.has(text[start])) start += 1;
  while (end > start && CLOSING.has(text[end - 1])) end -= 1;
  return text.slice(start, end);
}

function isKnownEnding(label) {
  if (label.startsWith('xn--') || /[^\x00-\x7F]/.test(label)) return label.length >= 2;
  if (/^[a-z]{2}$/.test(label)) return !FILE_EXTENSIONS.has(label);
  return WEB_DOMAINS.has(label);
}

// A name made of labels. Written on its own (no scheme, no "www."), only a name with a known
// ending, an IPv4 address or "localhost" is read as a site: "package.json" and "v1.2" are not.
function looksLikeHost(name, anyName) {
  const labels = (name.endsWith('.') ? name.slice(0, -1) : name).split('.');
  if (!labels.every((label) => LABEL.test(label))) return false;
  if (anyName) return true;
  if (labels.length === 1) return labels[0] === 'localhost';
  if (labels.length === 4 && labels.every((label) => NUMBER_LABEL.test(label))) return true;
  return isKnownEnding(labels.at(-1));
}

// The host as the web names it (international names in their ASCII form), or null.
function webHost(name) {
  try {
    return new URL(`http://${name}`).hostname;
  } catch {
    return null;
  }
}

// How a reader names one host of the text, and the host it stands for. A name that reads wholly
// as Latin letters once its look-alikes are replaced is that Latin name ("gіthub.com" with a
// Cyrillic "і" is github.com to the eye); a name in another script stands for itself.
function readHost(name) {
  const latin = latinReading(name);
  const shown = /^[\x00-\x7F]*$/.test(latin) ? latin : name.toLowerCase();
  const host = webHost(shown);
  return host ? { shown, host } : null;
}

// The hosts that a link's visible text makes a reader expect, in the order read: none for prose
// ("the docs", "package.json", "see github.com for more"). In "https://github.com@evil.example/"
// the reader sees github.com first, so a name before "@" counts when it reads as a site.
export function hostsReadIn(text) {
  if (typeof text !== 'string') return [];
  const address = unwrapped(joinedAtPunctuation(seenBeginning(text)).trim());
  if (address === '' || SPACE.test(address)) return [];
  const scheme = SCHEME.exec(latinReading(address));
  const rest = address.slice(scheme ? scheme[0].length : 0);
  const authorityEnd = rest.search(AUTHORITY_END);
  const names = rest.slice(0, authorityEnd < 0 ? rest.length : authorityEnd).split('@')
    .map((part) => part.split(':', 1)[0]);
  const hostName = names.pop();
  const written = names.filter((name) => looksLikeHost(latinReading(name), false));
  const latinHost = latinReading(hostName);
  if (looksLikeHost(latinHost, Boolean(scheme) || latinHost.startsWith('www.'))) written.push(hostName);
  return written.map(readHost).filter(Boolean);
}
