// The Claude Code installation and sign-in screens. Success reloads the page, so
// that the start sequence checks everything again.
import { createChannel, invoke } from '../foundation/bridge.js';
import { setStateText, translate } from '../i18n/index.js';
import { isKeyringLocked, saveApiKey } from './api-key.js';
import { failureLine } from './failure-text.js';
import { reloadPage } from './reload.js';

const RELOAD_AFTER_SETUP_MS = 1500;
const RELOAD_AFTER_KEY_MS = 1000;
const LOOK_FOR_CLAUDE_CODE_MS = 3000;

// The installation that the card runs; the card does not look for Claude Code meanwhile.
let installing = false;
// The card's looks for a Claude Code installed or linked outside it, while it shows.
let looks = null;

const byId = (id) => document.getElementById(id);

function showStatus(statusLine, text, success) {
  statusLine.textContent = text;
  statusLine.style.color = success ? 'var(--accent-green)' : 'var(--accent-red)';
  statusLine.style.display = '';
}

function appendLogLine(log, text) {
  log.append(`${text}\n`);
  log.scrollTop = log.scrollHeight;
}

// The channel of a set-up run: each output line into the log; a successful end
// shows the success text and reloads. A failed end is reported by the
// command's rejection that follows it.
function setupChannel(log, statusLine, successKey) {
  return createChannel((event) => {
    if (event?.type === 'progress') appendLogLine(log, event.message ?? '');
    else if (event?.type === 'done' && event.success === true) {
      showStatus(statusLine, translate(successKey), true);
      setTimeout(reloadPage, RELOAD_AFTER_SETUP_MS);
    }
  });
}

export async function installClaude() {
  const log = byId('claude-install-log');
  const statusLine = byId('claude-install-status');
  byId('claude-install-btn').style.display = 'none';
  byId('claude-install-progress').style.display = '';
  log.textContent = `${translate('claude_install_installing')}\n`;
  installing = true;
  try {
    await invoke('install_claude', { onEvent: setupChannel(log, statusLine, 'claude_install_success') });
  } catch {
    installing = false;
    showStatus(statusLine, translate('claude_install_failed'), false);
    byId('claude-install-retry').style.display = '';
  }
}

function stopLookingForClaudeCode() {
  if (!looks) return;
  clearInterval(looks.timer);
  window.removeEventListener('focus', looks.look);
  looks = null;
}

// While the "not found" card shows, it asks again every few seconds and whenever the window gets
// the focus: a Claude Code that the user installed or linked meanwhile starts the page again from
// the top, as the card's own installation does. Not while that installation runs (it reloads when
// done), and no longer once the card is gone.
export function lookForClaudeCodeWhileShown() {
  stopLookingForClaudeCode();
  let asking = false;
  const shown = () => byId('claude-install-section').classList.contains('show');
  const look = async () => {
    if (!shown()) {
      stopLookingForClaudeCode();
      return;
    }
    if (installing || asking) return;
    asking = true;
    const found = await invoke('check_claude').catch(() => null);
    asking = false;
    if (found?.installed === true && shown() && !installing && looks?.look === look) {
      stopLookingForClaudeCode();
      reloadPage();
    }
  };
  looks = { look, timer: setInterval(look, LOOK_FOR_CLAUDE_CODE_MS) };
  window.addEventListener('focus', look);
}

export async function signInWithSubscription() {
  const button = byId('claude-auth-subscription');
  const log = byId('claude-auth-log');
  const statusLine = byId('claude-auth-status');
  button.disabled = true;
  setStateText(button, () => translate('claude_auth_logging_in'));
  log.style.display = '';
  log.textContent = `${translate('claude_auth_browser_open')}\n`;
  try {
    await invoke('login_claude', { onEvent: setupChannel(log, statusLine, 'claude_auth_success') });
  } catch {
    showStatus(statusLine, translate('claude_auth_failed'), false);
    button.disabled = false;
    setStateText(button, () => translate('claude_auth_subscription'));
  }
}

// The saved key is in a keyring that the system was asked to unlock and that stayed locked.
export function showKeyringLocked() {
  showStatus(byId('claude-auth-status'), translate('claude_auth_keyring_locked'), false);
}

export async function saveApiKeyFromField() {
  const apiKey = byId('claude-auth-api-input').value.trim();
  if (!apiKey) return;
  const statusLine = byId('claude-auth-status');
  try {
    await saveApiKey(apiKey);
  } catch (error) {
    if (isKeyringLocked(error)) showKeyringLocked();
    else showStatus(statusLine, translate('log_error', { error: failureLine(error) }), false);
    return;
  }
  showStatus(statusLine, translate('claude_auth_api_saved'), true);
  setTimeout(reloadPage, RELOAD_AFTER_KEY_MS);
}

export function initClaudeSetupScreens() {
  byId('claude-install-btn').addEventListener('click', () => installClaude());
  byId('claude-install-retry').addEventListener('click', () => reloadPage());
  byId('claude-auth-subscription').addEventListener('click', () => signInWithSubscription());
  byId('claude-auth-api-btn').addEventListener('click', () => saveApiKeyFromField());
}
