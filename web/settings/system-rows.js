// The panel's rows that act rather than set: launch at log-in, logout, and the shown project's
// session reset and conversation clear.
import { autostart } from '../foundation/bridge.js';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { activeProjectId } from '../conversation/state.js';
import { conversationHooks } from '../conversation/hooks.js';
import { isProjectRunning } from '../requests/runs.js';
import { signOutAccount } from '../account/sign-out.js';
import { failureText } from '../account/failure-text.js';
import { flushSettingsSave } from './store.js';
import { closeSettingsPanel } from './panel.js';

async function switchAutostart(event) {
  const toggle = event.target;
  const on = toggle.checked;
  try {
    await (on ? autostart.enable() : autostart.disable());
  } catch (error) {
    appendSystemLog(translate('log_error', { error: `Autostart: ${failureText(error)}` }));
    toggle.checked = !on;
  }
}

async function logout() {
  closeSettingsPanel();
  await flushSettingsSave();
  await signOutAccount();
}

// Both operations ask for confirmation themselves and resolve true when the user said yes.
async function resetShownSession() {
  const projectId = activeProjectId;
  if (!projectId) {
    appendSystemLog(translate('log_no_project_path'));
    return;
  }
  if (isProjectRunning(projectId)) return;
  if (await conversationHooks.resetSession(projectId)) closeSettingsPanel();
}

async function clearShownConversation() {
  const projectId = activeProjectId;
  if (!projectId || isProjectRunning(projectId)) return;
  if (await conversationHooks.clearConversation(projectId)) closeSettingsPanel();
}

export function initSystemRows() {
  const byId = (id) => document.getElementById(id);
  byId('settings-autostart')?.addEventListener('change', switchAutostart);
  byId('settings-logout')?.addEventListener('click', logout);
  byId('settings-reset-session')?.addEventListener('click', resetShownSession);
  byId('settings-clear')?.addEventListener('click', clearShownConversation);
}
