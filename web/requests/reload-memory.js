// What the page keeps through a reload of itself: the window's session storage, which a new start
// of the program begins empty. Values are JSON; a value that cannot be read counts as none, and a
// storage that is full or refused only costs the carry-over.

// key -> the JSON last written from this page, so that an unchanged value is not written again
// (the message listener keeps its record after every snapshot).
const written = new Map();

// The stored object, or null.
export function readKept(key) {
  try {
    const value = JSON.parse(sessionStorage.getItem(key));
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

export function keepThroughReload(key, value) {
  const json = JSON.stringify(value);
  if (written.get(key) === json) return;
  try {
    sessionStorage.setItem(key, json);
    written.set(key, json);
  } catch (error) {
    console.warn(`[reload-memory] ${key} not kept for a reload:`, error);
  }
}

export function forgetKept(key) {
  written.delete(key);
  sessionStorage.removeItem(key);
}

// Every kept value whose key starts with `prefix`.
export function forgetKeptStartingWith(prefix) {
  for (let index = sessionStorage.length - 1; index >= 0; index -= 1) {
    const key = sessionStorage.key(index);
    if (key?.startsWith(prefix)) forgetKept(key);
  }
}
