// Reading values that other clients store. The phone, an older client or a hand edit can write any
// type its rules allow into a member, so each reader takes a member only when it has the type the
// reader needs; anything else counts as a missing member.

// Text, else undefined.
export function storedText(value) {
  return typeof value === 'string' ? value : undefined;
}

// Text or a finite number as it is, else undefined: a value that compares with === as it reads.
export function storedTextOrNumber(value) {
  if (typeof value === 'string') return value;
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// A list, else an empty one.
export function storedList(value) {
  return Array.isArray(value) ? value : [];
}

// A map, else an empty one.
export function storedMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// A stored timestamp in milliseconds, else null. A Firestore map cannot hold a function, so only a
// real timestamp answers `toMillis`.
export function storedMillis(value) {
  if (typeof value?.toMillis !== 'function') return null;
  const millis = value.toMillis();
  return Number.isFinite(millis) ? millis : null;
}

// Text to draw or join into other text: text as it is, a finite number in its text form, else
// undefined. Anything else would either throw where it is turned into text (a map holding a member
// named `toString`) or read as something nobody wrote ("[object Object]", "NaN").
export function storedWords(value) {
  const words = storedTextOrNumber(value);
  return words === undefined ? undefined : String(words);
}

// A prompt: as `storedWords`, with null for anything else.
export function storedPrompt(value) {
  return storedWords(value) ?? null;
}

// What a stored value is, in words.
function kindOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a list';
  if (storedMillis(value) !== null) return 'a timestamp';
  if (typeof value === 'object') return 'a map';
  return `a ${typeof value}`;
}

// Why a stored message cannot be run as a prompt (see `storedPrompt`): the numbers refused are
// the ones that are not finite (NaN, Infinity).
export function promptRefusal(value) {
  if (value === undefined) return 'its message is missing';
  if (typeof value === 'number') return 'its message is not a finite number';
  return `its message is ${kindOf(value)}, not text`;
}
