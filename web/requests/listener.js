// The per-project listeners that the projects listener opens for each project it starts serving:
// the message listener (requests from the phone) and the pins listener. Each
// returns the function that stops it.
//
// The message listener shows the recent conversation once, then turns every user message that
// another party adds into a request. A listener that replaces an earlier one of the same project
// view (after an outage or an error) goes on from where the earlier one stopped: it draws nothing
// again and runs the requests written in between, oldest first. A page reloaded in the same window
// draws the history again but runs what the page before it had not (see handled-memory.js).
import { Timestamp, limit, onSnapshot, orderBy, query, where } from 'firebase/firestore';
import { projectLabel, tabStates } from '../conversation/state.js';
import { appendDivider, appendSystemLog, appendUserBubble } from '../conversation/render.js';
import { drawHistory } from '../conversation/history.js';
import { translate } from '../i18n/index.js';
import { attachmentPrompt, downloadAttachment, removeAttachment, reportAttachmentFailure } from './attachments.js';
import { addToCharCount, resetCharCount, setCharCount } from './char-count.js';
import { getDocsInTime } from './messages.js';
import { enqueueRequest } from './queue.js';
import { isOwnWrite, settleInheritedOwnWrites } from './own-writes.js';
import { forgetHandled, keepHandled, markStarted, markWaiting } from './handled-memory.js';
import { messagesOf, shortId } from './project-doc.js';
import { isAheadOfClock, writtenAt } from './message-times.js';
import { failureLine } from '../account/failure-text.js';
import { serverNow } from '../foundation/server-clock.js';
import { storedText } from '../foundation/stored-values.js';

const WINDOW_SIZE = 50;
export const RESTART_DELAY_MS = 3000;

// Where a stopped listener left off, keyed by the project view it drew into: a view that was
// removed and made again shows nothing yet, so its next listener starts afresh.
const leftOff = new WeakMap(); // TabState -> { lastProcessed, seen }

// The earliest time the store can hold (0001-01-01): a range from it matches every timestamp and
// nothing else.
const EARLIEST_SECONDS = -62135596800;

// The newest 50 messages that have a time. The store orders a `time` of another type that another
// client wrote by its type (texts, maps and lists after every timestamp): 50 messages whose time is
// a text would fill the window for good and hide every later request. The range leaves them out
// (the trim still deletes them), and with them the page's own writes until the server has given
// them their time: every message taken here has a timestamp.
function newestWithTime(projectId) {
  return query(messagesOf(projectId), where('time', '>=', new Timestamp(EARLIEST_SECONDS, 0)), orderBy('time', 'desc'), limit(WINDOW_SIZE));
}

// The messages written after `bound`, nearest first: what comes next, however many messages
// stamped far ahead of the clock hold the top of the newest 50.
function nextAfter(projectId, bound) {
  return query(messagesOf(projectId), where('time', '>', bound), orderBy('time', 'asc'), limit(WINDOW_SIZE));
}

const timeOf = (message) => message.data().time;
const millis = (time) => time.toMillis();

// The message's time as the listener counts it (see message-times.js): its own `time` unless that
// lies `ahead` of the clock.
function countedTime(projectId, message) {
  const stamped = timeOf(message);
  const counted = writtenAt(projectId, message);
  const ahead = counted !== millis(stamped);
  return { time: ahead ? Timestamp.fromMillis(counted) : stamped, ahead };
}

// A message without a text (or with something else in its place) counts as one with an empty text.
function textOf(data) {
  return storedText(data.text) ?? '';
}

function attachmentName(data) {
  return storedText(data.imageName) || 'file';
}

function isAttachment(data) {
  return data.type === 'image' || data.type === 'file';
}

function bubbleText(data) {
  const text = textOf(data);
  if (!isAttachment(data)) return text;
  const label = `[📎 ${attachmentName(data)}]`;
  return text ? `${label} ${text}` : label;
}

const SHOWN_ROLES = ['divider', 'user', 'assistant', 'error'];

function historyMessage(data) {
  if (data.role === 'divider') return { role: 'divider' };
  if (data.role === 'user') return { role: 'user', text: bubbleText(data) };
  return { role: 'assistant', text: textOf(data) };
}

function newestUserTime(projectId, messages) {
  let newest = null;
  for (const message of messages) {
    const { time } = countedTime(projectId, message);
    if (message.data().role === 'user' && (!newest || millis(time) > millis(newest))) newest = time;
  }
  return newest;
}

function textLength(message) {
  return textOf(message.data()).length;
}

// A user message of the first snapshot that is newer than where the listener starts from and was
// not handled there reached it only because the listener's first answer came later: a request.
// So is one that was still waiting in the queue that a reload emptied. A stamp ahead of the clock
// tells nothing of when its message was written: it is a request only where the point the
// listener starts from knows every such message it saw (a reload); else (a new start) it is
// history, as it was at the start before.
function isRequestFrom(from, message) {
  if (message.data().role !== 'user') return false;
  if (from.waiting.has(message.id)) return true;
  if (from.seen.has(message.id)) return false;
  if (isAheadOfClock(message)) return from.aheadInSeen === true;
  return !from.lastProcessed || millis(timeOf(message)) > millis(from.lastProcessed);
}

// The history from the newest divider on; the counter counts what follows that divider. Requests
// written since the point the listener starts from are taken after it.
function showFirstSnapshot(listener, snapshot) {
  const { projectId, from } = listener;
  const all = [...snapshot.docs].reverse();
  const requests = from ? all.filter((message) => isRequestFrom(from, message)) : [];
  const oldestFirst = all.filter((message) => !requests.includes(message));
  const divider = oldestFirst.findLastIndex((message) => message.data().role === 'divider');
  const shown = oldestFirst.slice(Math.max(divider, 0))
    .filter((message) => SHOWN_ROLES.includes(message.data().role))
    .map((message) => message.data());
  drawHistory(shown.map(historyMessage), projectId);
  // The page's own messages above the starting point are history, yet they never move it.
  listener.lastProcessed = from ? from.lastProcessed : newestUserTime(projectId, oldestFirst);
  const counted = oldestFirst.slice(divider + 1).reduce((sum, message) => sum + textLength(message), 0);
  setCharCount(projectId, counted);
  // The waiting requests of an earlier page are taken again (or are gone); the record starts anew.
  forgetHandled(projectId);
  takeMessages(listener, requests, null);
  settleInheritedOwnWrites(projectId);
}

// A request is waiting from when it is taken until it leaves the queue: a reload meanwhile empties
// the queue, and the reloaded page takes it again. `onLeave` is what else goes with it then.
function queueRequest(projectId, message, text, onLeave = () => {}) {
  enqueueRequest(projectId, {
    text,
    source: 'mobile',
    onLeave: () => {
      markStarted(projectId, message.id);
      onLeave();
    },
  });
}

function queueAttachment(listener, message) {
  const { projectId } = listener;
  const data = message.data();
  const name = attachmentName(data);
  appendUserBubble(bubbleText(data), projectId);
  // The download may outlast the listener; a listener that replaced it meanwhile leaves the
  // request to no other. The queue runs it only where the project still has a folder. The
  // Storage copy stays until the request leaves the queue, for a reloaded page to fetch again.
  downloadAttachment(data.storagePath, name).then(
    (path) => {
      appendSystemLog(translate('log_image_downloaded', { name }), projectId);
      queueRequest(projectId, message, attachmentPrompt(path, textOf(data)), () => removeAttachment(data.storagePath));
    },
    (error) => {
      markStarted(projectId, message.id);
      reportAttachmentFailure(projectId, error);
    },
  );
}

function takeRequest(listener, message) {
  const { projectId } = listener;
  const data = message.data();
  const text = textOf(data);
  console.log(`[listenToProject] ${shortId(projectId)} request ${message.id}`);
  markWaiting(projectId, message.id);
  if (text) addToCharCount(projectId, text.length);
  if (isAttachment(data) && storedText(data.storagePath)) {
    queueAttachment(listener, message);
    return;
  }
  appendUserBubble(text, projectId);
  queueRequest(projectId, message, text);
  appendSystemLog(translate('log_mobile_queued'), projectId);
}

// The user messages and dividers newer than `lastProcessed` that the listener has already seen:
// the page's own writes (which never move `lastProcessed`) and the dividers it drew. Such a
// message arrives as "added" again when it comes back into the window of the newest 50 (after a
// newer one was deleted) and when a new listener goes on from this one; it is neither run nor
// drawn twice, however long ago the page forgot that it wrote it. An entry goes once
// `lastProcessed` has passed its time. Map of message id -> time in ms.
function rememberSeen(listener, snapshot) {
  for (const message of snapshot.docs) {
    const { role } = message.data();
    if (role === 'user' || role === 'divider') listener.seen.set(message.id, millis(timeOf(message)));
  }
  const handled = listener.lastProcessed ? millis(listener.lastProcessed) : null;
  if (handled === null) return;
  for (const [id, time] of listener.seen) if (time <= handled) listener.seen.delete(id);
}

function skip(listener, message, reason) {
  console.log(`[listenToProject] ${shortId(listener.projectId)} skipped ${message.id}: ${reason}`);
}

// `handledBefore` is the last handled time as it stood before the snapshot: messages of one
// snapshot that share a time (one batch written with the server's time) all count as new. A
// message stamped ahead of the clock counts as written now: it is new unless seen before.
function takeAddedMessage(listener, message, handledBefore) {
  const { time, ahead } = countedTime(listener.projectId, message);
  if (!ahead && handledBefore && millis(time) <= millis(handledBefore)) {
    return skip(listener, message, 'not newer than the last handled');
  }
  if (listener.seen.has(message.id)) return skip(listener, message, 'seen before');
  const { role } = message.data();
  if (role === 'divider') {
    appendDivider(listener.projectId);
    resetCharCount(listener.projectId);
    return undefined;
  }
  if (role !== 'user') return undefined;
  // The page's own write enters the window as soon as the server has given it its time, which
  // may be before the stream has brought a phone message written just before it: it must not
  // move `lastProcessed` past that message.
  if (isOwnWrite(listener.projectId, message.id)) return skip(listener, message, 'written by this desktop');
  if (!listener.lastProcessed || millis(time) > millis(listener.lastProcessed)) listener.lastProcessed = time;
  return takeRequest(listener, message);
}

// Several messages of one snapshot are taken in the order they were written, so that an older
// one is not passed over once a newer one has moved `lastProcessed`.
function inWritingOrder(projectId, messages) {
  const written = new Map(messages.map((message) => [message, writtenAt(projectId, message)]));
  const key = (message) => written.get(message);
  return [...messages].sort((a, b) => key(a) - key(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

function takeMessages(listener, messages, handledBefore = listener.lastProcessed) {
  for (const message of inWritingOrder(listener.projectId, messages)) takeAddedMessage(listener, message, handledBefore);
}

const addedIn = (snapshot) => snapshot.docChanges().filter((change) => change.type === 'added').map((change) => change.doc);

function takeChanges(listener, snapshot) {
  takeMessages(listener, addedIn(snapshot));
}

// A listen stream that comes back in sync (the page was offline, or this listener goes on from
// an earlier one) may have been resumed by the server from the wrong point, leaving out a
// message written meanwhile until the next one arrives. What is newer than `lastProcessed` is
// read once more and taken like added messages; what was taken already is passed over.
function catchUp(listener) {
  const { projectId } = listener;
  const newer = listener.lastProcessed ? nextAfter(projectId, listener.lastProcessed) : newestWithTime(projectId);
  getDocsInTime(newer).then(
    (snapshot) => {
      if (listener.stopped) return;
      takeMessages(listener, snapshot.docs);
      rememberSeen(listener, snapshot);
      keepHandled(projectId, listener.lastProcessed, listener.seen);
    },
    (error) => console.warn(`[listenToProject] ${shortId(projectId)} catch-up read failed:`, error),
  );
}

// Takes note of what a snapshot of either query held, for the next snapshot and for a reload.
function noteSnapshot(listener, snapshot) {
  rememberSeen(listener, snapshot);
  keepHandled(listener.projectId, listener.lastProcessed, listener.seen);
}

function closeNext(listener) {
  listener.next?.unsubscribe();
  listener.next = null;
}

// Follows what comes after `bound`. `aheadAreHistory`: the listener has just drawn its history
// and took what was stamped ahead of the clock for history; so is what of that kind the first
// answer here brings.
function openNext(listener, bound, aheadAreHistory) {
  const next = { historyPending: aheadAreHistory, unsubscribe: () => {} };
  listener.next = next;
  next.unsubscribe = onSnapshot(
    nextAfter(listener.projectId, bound),
    (snapshot) => handleNextSnapshot(listener, next, snapshot),
    (error) => handleListenerError(listener, error),
  );
}

// Once half its places hold messages that the clock has passed (all taken by now), the query
// starts again after them, so that what comes next always finds a place in it.
function moveNextOn(listener, snapshot) {
  const passed = snapshot.docs.filter((message) => !isAheadOfClock(message));
  if (passed.length < WINDOW_SIZE / 2) return;
  closeNext(listener);
  openNext(listener, timeOf(passed.at(-1)), false);
}

function handleNextSnapshot(listener, next, snapshot) {
  if (listener.stopped || listener.next !== next) return;
  const added = addedIn(snapshot);
  const history = next.historyPending;
  if (!snapshot.metadata.fromCache) next.historyPending = false;
  takeMessages(listener, history ? added.filter((message) => !isAheadOfClock(message)) : added);
  noteSnapshot(listener, snapshot);
  if (!next.historyPending) moveNextOn(listener, snapshot);
}

// The newest 50 are all stamped ahead of the clock: a prompt written now sorts below them and
// never enters the window. As long as that holds, the listener also follows what comes after
// the last handled message, nearest first.
function followPastAhead(listener, snapshot, aheadAreHistory) {
  const { docs } = snapshot;
  const crowded = docs.length === WINDOW_SIZE && isAheadOfClock(docs.at(-1));
  if (!crowded) closeNext(listener);
  else if (!listener.next) openNext(listener, listener.lastProcessed ?? Timestamp.fromMillis(serverNow()), aheadAreHistory);
}

function handleSnapshot(listener, snapshot) {
  if (listener.stopped) return;
  const { fromCache } = snapshot.metadata;
  let aheadAreHistory = false;
  if (listener.firstHandled || listener.continued) {
    listener.firstHandled = true;
    takeChanges(listener, snapshot);
  } else if (!fromCache) {
    // A cache may lack messages that the server holds; they would then arrive as new and run
    // a second time. The history is taken from the server's first answer.
    listener.firstHandled = true;
    showFirstSnapshot(listener, snapshot);
    aheadAreHistory = listener.from?.aheadInSeen !== true;
  } else {
    return;
  }
  noteSnapshot(listener, snapshot);
  followPastAhead(listener, snapshot, aheadAreHistory);
  const backInSync = listener.outOfSync && !fromCache;
  listener.outOfSync = fromCache;
  if (backInSync) catchUp(listener);
}

function subscribe(listener) {
  listener.unsubscribe = onSnapshot(
    newestWithTime(listener.projectId),
    { includeMetadataChanges: true },
    (snapshot) => handleSnapshot(listener, snapshot),
    (error) => handleListenerError(listener, error),
  );
}

function startListener(projectId, handle, from) {
  const view = tabStates.get(projectId);
  const previous = view ? leftOff.get(view) : undefined;
  const listener = {
    projectId,
    handle,
    from,
    view,
    firstHandled: false,
    continued: previous !== undefined,
    outOfSync: previous !== undefined,
    lastProcessed: previous ? previous.lastProcessed : null,
    seen: previous ? previous.seen : new Map(from?.seen),
    stopped: false,
    unsubscribe: () => {},
    next: null,
  };
  if (view) leftOff.delete(view);
  subscribe(listener);
  return listener;
}

function stopListener(listener) {
  listener.stopped = true;
  listener.unsubscribe();
  closeNext(listener);
  // Only a listener that has drawn the history (or took it over) leaves a place to go on from.
  if (listener.view && (listener.firstHandled || listener.continued)) {
    leftOff.set(listener.view, { lastProcessed: listener.lastProcessed, seen: listener.seen });
  }
}

// The returned function stops whichever listener currently follows the project: after an error
// the listener starts again by itself, and the caller's handle keeps working for the new one.
// A restart that is due when the handle is used is dropped, so a project never has two.
// `from` is where the listener starts: null draws the whole first snapshot as history; otherwise
// { lastProcessed, seen, waiting } (see handled-memory.js): user messages of the first snapshot
// newer than `lastProcessed` and not `seen`, and those `waiting`, are requests.
export function listenToProject(projectId, from = null) {
  const handle = { current: null, restartTimer: null, closed: false };
  handle.current = startListener(projectId, handle, from);
  return () => {
    if (handle.closed) return;
    handle.closed = true;
    clearTimeout(handle.restartTimer);
    stopListener(handle.current);
  };
}

function handleListenerError(listener, error) {
  // Both of its queries may fail at once: the listener starts again once.
  if (listener.stopped) return;
  const { projectId, handle } = listener;
  console.error(`[listenToProject] ${shortId(projectId)} listener error:`, error);
  appendSystemLog(translate('log_listener_error', { error: failureLine(error) }), projectId);
  stopListener(listener);
  if (handle.closed) return;
  handle.restartTimer = setTimeout(() => {
    if (handle.closed) return;
    appendSystemLog(translate('log_watching', { name: projectLabel(projectId) }), projectId);
    handle.current = startListener(projectId, handle, listener.from);
  }, RESTART_DELAY_MS);
}

export { listenPins } from './pins-listener.js';
