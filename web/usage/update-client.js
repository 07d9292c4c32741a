// The update plug-in as the page uses it: a check that resolves with null or
// an offer that can download and install itself, and version order.
import { createChannel, updater } from '../foundation/bridge.js';
import { storedText } from '../foundation/stored-values.js';

// null, or { version, downloadAndInstall(onEvent) } where onEvent receives
// { event: 'started', data: { content_length } }, { event: 'progress',
// data: { chunk_length } } and { event: 'finished' }.
export async function checkUpdate() {
  const offer = await updater.check();
  if (!offer) return null;
  return {
    version: offer.version,
    downloadAndInstall: (onEvent) => updater.downloadAndInstall(offer.id, createChannel(onEvent)),
  };
}

// A version that the phone's status document holds may be of any type; only text is one.
function versionParts(text) {
  const match = /^(\d+)\.(\d+)\.(\d+)$/.exec(storedText(text) ?? '');
  return match ? match.slice(1).map(Number) : null;
}

// True only when both are release versions and `candidate` is the higher one.
export function isNewerVersion(candidate, than) {
  const a = versionParts(candidate);
  const b = versionParts(than);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i += 1) {
    if (a[i] !== b[i]) return a[i] > b[i];
  }
  return false;
}
