// The text that fills {error} or an error line: the message of an error
// object, or the plain text with which a native command fails. Always text,
// as it may be stored in a message.
export function failureText(error) {
  if (error && typeof error === 'object' && error.message != null) return String(error.message);
  return String(error);
}

// The first line of a failure's text that holds something, cut short: a store's refusal can carry a
// dump of its rules engine over many lines after it, and one line can be of any length.
export function failureLine(error) {
  return oneShortLine(failureText(error).split(/\r\n|[\r\n]/).map((line) => line.trim()).find((line) => line !== '') ?? '');
}

const SHORT_LIMIT = 200;

// A text shown on one line, cut short: line breaks become blanks.
export function oneShortLine(text) {
  const line = String(text).split(/\r\n|[\r\n]/).map((part) => part.trim()).filter((part) => part !== '').join(' ');
  if (line.length <= SHORT_LIMIT) return line;
  let end = SHORT_LIMIT - 1;
  // Never half of a character that takes two code units.
  if (/[\uD800-\uDBFF]/.test(line[end - 1])) end -= 1;
  return `${line.slice(0, end)}…`;
}
