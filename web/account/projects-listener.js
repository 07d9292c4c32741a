// Follows the projects that this desktop serves: each project with a folder
// gets its message and pins listeners at first sight; a project that leaves the
// result loses its listeners, registry entry and view.
import {
  collection, deleteDoc, doc, getDocs, onSnapshot, orderBy, query, updateDoc, waitForPendingWrites, where,
} from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { storedText } from '../foundation/stored-values.js';
import { setListenerStatus } from '../foundation/screens.js';
import { translate } from '../i18n/index.js';
import { projectRegistry, tabStates, ensureTabState, activeProjectId, projectLabel } from '../conversation/state.js';
import { writeOwnUserMessage } from '../requests/own-writes.js';
import { renderTabs, showProject, removeProjectUi } from '../conversation/tabs.js';
import { appendSystemLog } from '../conversation/render.js';
import { listenToProject, listenPins } from '../requests/listener.js';
import { isProjectRunning } from '../requests/runs.js';
import { forgetHandled, handledSoFar } from '../requests/handled-memory.js';
import { accountHooks as hooks } from './hooks.js';
import { localDesktopId, registeredAt } from './desktop.js';
import { storageKeys } from './storage-keys.js';
import { failureText } from './failure-text.js';

// Project id -> the function that stops its message listener. Each start of
// the projects listener begins with a new map.
export let messageListeners = new Map();

let projectsUnsubscribe = null;

// True until the projects listener's first answer from the server has been taken (an answer from
// the cache, such as an empty one while the page starts offline, may lack projects): the projects
// this page starts serving until then were this desktop's while it started, so what the phone wrote
// to them since its registration is for this page to run; and when this window's page served one
// before a reload, what the phone wrote since that page handled it last.
let startingUp = false;

function startingPoint(projectId) {
  if (!startingUp) return null;
  const handled = handledSoFar(projectId);
  if (handled) return handled;
  return registeredAt ? { lastProcessed: registeredAt, seen: new Map(), waiting: new Set() } : null;
}

// Project id -> the starting point its first message listener was given. Every listener that
// replaces it starts from the same point: one that is stopped before its first answer (the
// heartbeat back online early) has handled nothing yet, so what the phone wrote since the start,
// or what waited at a reload, is still to run. Once a listener has drawn the history, the next
// goes on from where it stopped instead.
let startingPoints = new Map();

function watchProject(projectId) {
  appendSystemLog(translate('log_watching', { name: projectLabel(projectId) }), projectId);
  if (!startingPoints.has(projectId)) startingPoints.set(projectId, startingPoint(projectId));
  messageListeners.set(projectId, listenToProject(projectId, startingPoints.get(projectId)));
}

export function stopMessageListeners() {
  for (const unsubscribe of messageListeners.values()) unsubscribe();
  messageListeners.clear();
}

// After an outage every message listener is replaced by a new one; the pins
// listeners stay as they are.
export function resubscribeAllProjects() {
  stopMessageListeners();
  for (const [projectId, entry] of projectRegistry) {
    if (entry.path) watchProject(projectId);
  }
}

// Status messages and the processing flag left by a run that never ended (a
// crash, a closed program). Failures are not reported: the next first sight
// tries again.
async function clearLeftovers(projectId, wasProcessing) {
  const project = doc(db, 'projects', projectId);
  try {
    const leftovers = await getDocs(query(collection(project, 'messages'), where('role', '==', 'status')));
    for (const message of leftovers.docs) await deleteDoc(message.ref);
    if (leftovers.size > 0) await updateDoc(project, { stopRequested: false });
    if (wasProcessing) await updateDoc(project, { processing: false });
  } catch {
    // See above.
  }
}

// Once per wizard: Claude writes the program's rules into the project's CLAUDE.md.
async function runClaudeMdSetup(projectId) {
  try {
    const text = translate('onboarding_claudemd_status');
    // Written as the page's own message, so the listener does not take it for a request from the phone.
    await writeOwnUserMessage(projectId, { type: 'text', text });
    hooks.enqueueRequest(projectId, { text: hooks.claudeMdSetupPrompt(), source: 'mobile' });
    appendSystemLog(translate('log_claudemd_started'), projectId);
  } catch (error) {
    appendSystemLog(translate('log_claudemd_failed', { error: failureText(error) }), projectId);
  }
}

// What the phone writes while the project is not served here is not for this page, also after a reload.
function stopWatching(projectId) {
  messageListeners.get(projectId)?.();
  messageListeners.delete(projectId);
  startingPoints.delete(projectId);
  forgetHandled(projectId);
}

// A project that comes back to a folder while its run goes on keeps that run's status message.
function startServing(projectId, wasProcessing) {
  ensureTabState(projectId);
  watchProject(projectId);
  if (!isProjectRunning(projectId)) clearLeftovers(projectId, wasProcessing);
  const state = tabStates.get(projectId);
  if (!state.pinsUnsub) state.pinsUnsub = listenPins(projectId);
  if (localStorage.getItem(storageKeys.claudeMdPending) === 'true') {
    localStorage.removeItem(storageKeys.claudeMdPending);
    runClaudeMdSetup(projectId);
  }
}

// Also the settings panel's first step of deleting a project.
export function stopServing(projectId) {
  stopWatching(projectId);
  const state = tabStates.get(projectId);
  if (state?.pinsUnsub) {
    state.pinsUnsub();
    state.pinsUnsub = null;
  }
  projectRegistry.delete(projectId);
}

// A project this page has just added or changed is first seen from its own pending write, before
// the server holds it: the rules would refuse its conversation and pins (they look the project's
// owner up on the server). It is served once the store has taken the write; by then a later
// snapshot may have started it already.
function serveOnceStored(projectId, wasProcessing) {
  ensureTabState(projectId);
  waitForPendingWrites(db).then(() => {
    const path = projectRegistry.get(projectId)?.path;
    if (path && !messageListeners.has(projectId)) startServing(projectId, wasProcessing);
  }, () => {
    // Signed out meanwhile: the next sign-in serves the project from its own snapshot.
  });
}

function takeChange(change) {
  const projectId = change.doc.id;
  if (change.type === 'removed') {
    stopServing(projectId);
    return;
  }
  const project = change.doc.data();
  const path = storedText(project.path) ?? '';
  // Members of another type count as missing: a name that is not text is no name, and a session id
  // that is not text is no session (the run command would refuse it on every run).
  projectRegistry.set(projectId, {
    name: storedText(project.name),
    path,
    sessionId: storedText(project.sessionId) || null,
  });
  if (!messageListeners.has(projectId)) {
    if (!path) return;
    if (change.doc.metadata.hasPendingWrites) serveOnceStored(projectId, project.processing === true);
    else startServing(projectId, project.processing === true);
  } else if (!path) {
    // Without a folder the project is not served; its requests run in the folder it has when
    // they start, so an edited folder needs no new listener.
    stopWatching(projectId);
  }
}

// A performance mark for start-up profiling: the frame in which the listener first shows online.
let listeningMarked = false;
function markFirstListening() {
  if (listeningMarked) return;
  listeningMarked = true;
  requestAnimationFrame(() => performance.mark('projects-listening'));
}

export function handleProjectsSnapshot(snapshot) {
  for (const change of snapshot.docChanges()) takeChange(change);
  if (!snapshot.metadata.fromCache) startingUp = false;
  setListenerStatus('online', 'toolbar_listening', { count: snapshot.size });
  markFirstListening();
  for (const projectId of [...tabStates.keys()]) {
    if (!projectRegistry.has(projectId)) removeProjectUi(projectId);
  }
  renderTabs();
  hooks.renderProjectList();
  const shownGone = !activeProjectId || !projectRegistry.has(activeProjectId);
  if (shownGone && projectRegistry.size > 0) showProject(projectRegistry.keys().next().value);
}

function handleProjectsListenerError(error) {
  console.error('[projects] listener error:', error);
  appendSystemLog(`⚠️ Projects listener error: ${failureText(error)}`);
}

export function startProjectsListener(uid) {
  stopProjectsListener();
  messageListeners = new Map();
  startingPoints = new Map();
  startingUp = true;
  const projects = query(
    collection(db, 'projects'),
    where('userId', '==', uid),
    where('desktopId', '==', localDesktopId),
    orderBy('createdAt', 'desc'),
  );
  // With the snapshot that only says the server has answered, which ends the start.
  projectsUnsubscribe = onSnapshot(projects, { includeMetadataChanges: true }, handleProjectsSnapshot, handleProjectsListenerError);
}

export function stopProjectsListener() {
  projectsUnsubscribe?.();
  projectsUnsubscribe = null;
}
