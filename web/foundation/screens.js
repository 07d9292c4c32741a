import { pageElements } from './elements.js';
import { setStateText, translate } from '../i18n/index.js';

// The full-window screens; exactly one carries `show` at a time.
function screenSections() {
  return [
    pageElements.loginSection,
    pageElements.verifySection,
    document.getElementById('claude-install-section'),
    document.getElementById('claude-auth-section'),
    pageElements.onboardingSection,
    pageElements.dashboardSection,
  ];
}

export function hideAllScreens() {
  for (const section of screenSections()) section?.classList.remove('show');
}

function showOnly(section) {
  hideAllScreens();
  section?.classList.add('show');
}

export function showLoginScreen() {
  showOnly(pageElements.loginSection);
}

export function showVerifyScreen(email) {
  showOnly(pageElements.verifySection);
  pageElements.verifyEmail.textContent = email || '';
  pageElements.verifyStatus.textContent = '';
}

export function showInstallScreen() {
  showOnly(document.getElementById('claude-install-section'));
}

export function showClaudeAuthScreen() {
  showOnly(document.getElementById('claude-auth-section'));
}

export function showDashboard() {
  showOnly(pageElements.dashboardSection);
}

// A badge's text follows its state, also through a change of language.
function setBadge(dot, label, state, key, params) {
  dot.className = state ? `status-dot ${state}` : 'status-dot';
  setStateText(label, () => translate(key, params));
}

export function setConnectionStatus(connected) {
  setBadge(pageElements.firebaseDot, pageElements.firebaseText,
    connected ? 'online' : 'error', connected ? 'toolbar_connected' : 'toolbar_disconnected');
}

// state: '' (idle), 'online', 'listening' or 'error'; the text is the key's, with its parameters.
export function setListenerStatus(state, key, params) {
  setBadge(pageElements.listenerDot, pageElements.listenerText, state, key, params);
}
