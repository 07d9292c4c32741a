// Finding Claude's hidden markers ("<!-- KEYWORD ... -->") in long streamed text in linear time.
// A marker's body lies on one line and ends at the first closing "-->" that may follow it after
// white space (which may span lines). A backtracking pattern tries every closing mark from every
// opening mark; here each lookup moves a cursor forward that later lookups reuse, so one scan
// of a text costs a bounded number of passes over it whatever the text holds.

const OPEN = '<!--';
const CLOSE = '-->';

// White space as regular expressions' \s knows it, tested by code unit (a pattern test per
// character costs far more than the scan itself).
function isSpaceCode(code) {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028
    || code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff;
}
const isLineBreakCode = (code) => code === 0x0a || code === 0x0d || code === 0x2028 || code === 0x2029;

// A plain loop: many short searches with indexOf cost more in set-up than in searching.
function nextMark(text, mark, from) {
  const first = mark.charCodeAt(0);
  for (let i = from; i <= text.length - mark.length; i += 1) {
    if (text.charCodeAt(i) === first && startsAt(text, mark, i)) return i;
  }
  return -1;
}
const nextOpen = (text, from) => nextMark(text, OPEN, from);

// A forward search `step(from)` whose answer is kept and reused for later queries up to
// `reach(answer)`, the last `from` for which it still holds: queries in rising order then cost
// about one pass over the text together.
function forwardSearch(step, reach = (found) => found) {
  let askedFrom = Infinity;
  let found = -1;
  return (from) => {
    if (from >= askedFrom && (found === -1 || from <= reach(found))) return found;
    askedFrom = from;
    found = step(from);
    return found;
  };
}

function nextLineBreak(text) {
  return forwardSearch((from) => {
    for (let i = from; i < text.length; i += 1) if (isLineBreakCode(text.charCodeAt(i))) return i;
    return -1;
  });
}

// The closing marks of a text, each with where the white space before it begins.
function closingMarks(text) {
  // One scan asks about the same closing mark many times in a row; the last answer is kept.
  let lastClose = -1;
  let lastStart = -1;
  const spaceStart = (close) => {
    if (close === lastClose) return lastStart;
    let start = close;
    while (start > 0 && isSpaceCode(text.charCodeAt(start - 1))) start -= 1;
    lastClose = close;
    lastStart = start;
    return start;
  };
  const nextClose = forwardSearch((from) => nextMark(text, CLOSE, from));
  // The first closing mark whose white space begins right after a "}" at or after `from`.
  const nextAfterBrace = forwardSearch((from) => {
    for (let close = nextMark(text, CLOSE, from + 1); close !== -1; close = nextMark(text, CLOSE, close + CLOSE.length)) {
      const end = spaceStart(close) - 1;
      if (end >= from && text[end] === '}') return close;
    }
    return -1;
  }, (close) => spaceStart(close) - 1);
  return { nextClose, nextAfterBrace, spaceStart };
}

function skipSpace(text, index) {
  let i = index;
  while (i < text.length && isSpaceCode(text.charCodeAt(i))) i += 1;
  return i;
}

function closeEnd(text, index) {
  const after = skipSpace(text, index);
  return text.startsWith(CLOSE, after) ? after + CLOSE.length : -1;
}

// A scanner of one text; each `match*` takes the index just behind the keyword and answers
// { body, end } (end = index behind "-->") or null.
export function markerScanner(text) {
  const lineBreakFrom = nextLineBreak(text);
  const marks = closingMarks(text);
  const lineEnd = (from) => {
    const found = lineBreakFrom(from);
    return found === -1 ? text.length : found;
  };

  // A body of one character or more, the shortest one that white space and "-->" follow.
  function shortestBodyFrom(start) {
    const close = marks.nextClose(start + 1);
    if (close === -1) return null;
    const bodyEnd = Math.max(marks.spaceStart(close), start + 1);
    if (lineEnd(start) < bodyEnd) return null;
    return { body: text.slice(start, bodyEnd), end: close + CLOSE.length };
  }

  return {
    // "content ... -->": white space, then the shortest one-line body before white space and "-->".
    matchShortBody(index) {
      const start = skipSpace(text, index);
      const found = shortestBodyFrom(start);
      if (found) return found;
      // With the white space taken whole the body failed; a body of the one blank before an
      // immediate "-->" still closes the marker.
      if (start > index && !isLineBreakCode(text.charCodeAt(start - 1)) && text.startsWith(CLOSE, start)) {
        return { body: text[start - 1], end: start + CLOSE.length };
      }
      return null;
    },

    // "{...} -->": white space, then a one-line body from "{" to the first "}" that white space
    // and "-->" follow.
    matchJsonBody(index) {
      const start = skipSpace(text, index);
      if (text[start] !== '{') return null;
      const close = marks.nextAfterBrace(start + 1);
      if (close === -1) return null;
      const bodyEnd = marks.spaceStart(close);
      if (lineEnd(start) < bodyEnd) return null;
      return { body: text.slice(start, bodyEnd), end: close + CLOSE.length };
    },

    // "WORD -->": a word that the sticky `wordPattern` matches at `index`, then white space and "-->".
    matchWord(index, wordPattern) {
      wordPattern.lastIndex = index;
      const word = wordPattern.exec(text);
      if (!word) return null;
      const end = closeEnd(text, index + word[0].length);
      return end === -1 ? null : { body: word[0], end };
    },

    skipSpace: (index) => skipSpace(text, index),

    // No marker can open at or after `index` when no "-->" follows it.
    closesAfter: (index) => marks.nextClose(index) !== -1,
  };
}

// Every marker of one kind, in text order: after "<!--" and white space comes `keyword` (a text,
// or a list of texts), then `matchRest(scanner, index behind keyword)` decides. Gives
// { start, end, body, head }, head being the keyword text that matched.
export function findMarkers(text, keyword, matchRest) {
  const keywords = [].concat(keyword);
  const scanner = markerScanner(text);
  const found = [];
  let open = nextOpen(text, 0);
  while (open !== -1 && scanner.closesAfter(open)) {
    const head = scanner.skipSpace(open + OPEN.length);
    const keywordEnd = keywordMatch(text, head, keywords);
    const rest = keywordEnd === null ? null : matchRest(scanner, keywordEnd.index, keywordEnd.head);
    if (rest) {
      found.push({ start: open, end: rest.end, body: rest.body, head: keywordEnd.head });
      open = nextOpen(text, rest.end);
    } else {
      open = nextOpen(text, open + 1);
    }
  }
  return found;
}

function startsAt(text, word, index) {
  if (index + word.length > text.length) return false;
  for (let i = 0; i < word.length; i += 1) if (text.charCodeAt(index + i) !== word.charCodeAt(i)) return false;
  return true;
}

// keywords: texts of which the first that stands at `index` counts.
function keywordMatch(text, index, keywords) {
  for (const word of keywords) if (startsAt(text, word, index)) return { index: index + word.length, head: word };
  return null;
}

// The text without the given markers (already in text order and not overlapping), trimmed.
export function cutMarkers(text, markers) {
  let kept = '';
  let from = 0;
  for (const { start, end } of markers) {
    kept += text.slice(from, start);
    from = end;
  }
  return (kept + text.slice(from)).trim();
}
