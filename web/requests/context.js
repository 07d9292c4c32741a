// The remedies for a long context: compaction (the prompt "/compact" in the project's session),
// resetting the session and clearing the conversation. All three are refused while the project
// runs; reset and clear look again after their confirmation, since a request from the phone may
// have started meanwhile and would store its session id again.
import { updateDoc } from 'firebase/firestore';
import { showConfirmDialog } from '../foundation/dialog.js';
import { activeProjectId, projectRegistry, tabStates } from '../conversation/state.js';
import { appendSystemLog } from '../conversation/render.js';
import { conversationHooks } from '../conversation/hooks.js';
import { translate } from '../i18n/index.js';
import { isProjectRunning } from './runs.js';
import { resetCharCount } from './char-count.js';
import { writeOwnUserMessage } from './own-writes.js';
import { enqueueRequest } from './queue.js';
import { clearMessages } from './messages.js';
import { projectRef } from './project-doc.js';
import { failureText } from '../account/failure-text.js';

export const COMPACT_PROMPT = '/compact';

const logError = (projectId, error) => appendSystemLog(translate('log_error', { error: failureText(error) }), projectId);

// The compaction message is the page's own write, so the message listener never runs it a second
// time; no bubble is drawn for it, the log line stands for it.
export async function sendCompact(projectId) {
  if (isProjectRunning(projectId)) return;
  if (!projectRegistry.get(projectId)?.path) {
    appendSystemLog(translate('log_no_project_path'), projectId);
    return;
  }
  // The counter starts again only once the compaction is on its way: a refused write compacts
  // nothing, and the banner must keep recommending it.
  try {
    await writeOwnUserMessage(projectId, { type: 'text', text: COMPACT_PROMPT });
  } catch (error) {
    logError(projectId, error);
    return;
  }
  resetCharCount(projectId);
  appendSystemLog(translate('log_compact_sent'), projectId);
  enqueueRequest(projectId, { text: COMPACT_PROMPT, source: 'desktop' });
}

export async function compactClicked(projectId) {
  if (isProjectRunning(projectId)) return;
  const confirmed = await showConfirmDialog(translate('confirm_compact_context'), translate('compact_context'));
  if (confirmed) await sendCompact(projectId);
}

export function dismissCompactBanner(projectId) {
  const state = tabStates.get(projectId);
  if (!state) return;
  state.compactDismissed = true;
  conversationHooks.updateCompactBanner(projectId);
}

async function confirmedWhileIdle(projectId, messageKey, titleKey) {
  if (isProjectRunning(projectId)) return false;
  const confirmed = await showConfirmDialog(translate(messageKey), translate(titleKey));
  return confirmed && !isProjectRunning(projectId);
}

// Deletes the conversation for every device; the view is emptied only once all of it is gone.
async function emptyConversation(projectId, logKey) {
  await clearMessages(projectId);
  tabStates.get(projectId)?.conversationEl.replaceChildren();
  appendSystemLog(translate(logKey), projectId);
  resetCharCount(projectId);
}

// Both resolve with whether they acted: false when refused or not confirmed, true after a
// confirmed attempt, whether it succeeded or logged its failure.
export async function resetSession(projectId) {
  if (!(await confirmedWhileIdle(projectId, 'confirm_reset_session', 'settings_reset_session'))) return false;
  const entry = projectRegistry.get(projectId);
  if (!entry) return false;
  entry.sessionId = null;
  try {
    await updateDoc(projectRef(projectId), { sessionId: null });
    await emptyConversation(projectId, 'log_session_reset');
  } catch (error) {
    logError(projectId, error);
  }
  return true;
}

export async function clearConversation(projectId) {
  if (!(await confirmedWhileIdle(projectId, 'confirm_clear_conversation', 'settings_clear_conversation'))) return false;
  try {
    await emptyConversation(projectId, 'log_conversation_cleared');
  } catch (error) {
    logError(projectId, error);
  }
  return true;
}

// The main column's header buttons and banner act for the shown project, and do nothing when none is shown.
export function wireMainContextControls() {
  const forShown = (action) => () => {
    if (activeProjectId) action(activeProjectId);
  };
  const controls = {
    'main-compact-btn': compactClicked,
    'main-reset-btn': resetSession,
    'main-clear-btn': clearConversation,
    'compact-banner-action': sendCompact,
    'compact-banner-dismiss': dismissCompactBanner,
  };
  for (const [id, action] of Object.entries(controls)) document.getElementById(id)?.addEventListener('click', forShown(action));
}
