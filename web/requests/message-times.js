// When a conversation message counts as written, for the message listener and the trim: as its
// `time` says, unless that lies ahead of the server's clock (a phone clock running fast, a hand
// edit, the year 9999); then as written when this desktop first saw it. A stamp ahead would
// otherwise pass for the newest message for as long as it lies ahead: every prompt written
// meanwhile would seem older than it, and the trim would never take it.
import { serverNow } from '../foundation/server-clock.js';
import { stampsAhead } from '../foundation/stamps-ahead.js';
import { storedMillis } from '../foundation/stored-values.js';

const aheadByProject = new Map(); // project id -> the first sightings of its messages' stamps

function aheadOf(projectId) {
  if (!aheadByProject.has(projectId)) aheadByProject.set(projectId, stampsAhead());
  return aheadByProject.get(projectId);
}

// In ms since the epoch, or null for a message whose `time` is not a timestamp.
export function writtenAt(projectId, message) {
  return aheadOf(projectId).counted(message.id, storedMillis(message.data().time), serverNow());
}

export function isAheadOfClock(message) {
  const stamped = storedMillis(message.data().time);
  return stamped !== null && stamped > serverNow();
}

// The project's messages are these and no others (the trim has read them all): the sightings of
// the others go.
export function keepSightingsOf(projectId, messageIds) {
  aheadByProject.get(projectId)?.keepOnly(messageIds);
}
