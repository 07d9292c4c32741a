import { pageElements } from './elements.js';
import { translate } from '../i18n/index.js';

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

function setBadge(dot, label, state, text) {
  dot.className = state ? `status-dot ${state}` : 'status-dot';
  label.textContent = text;
}

export function setConnectionStatus(connected) {
  setBadge(pageElements.firebaseDot, pageElements.firebaseText,
    connected ? 'online' : 'error',
    translate(connected ? 'toolbar_connected' : 'toolbar_disconnected'));
}

// state: '' (idle), 'online', 'listening' or 'error'.
export function setListenerStatus(state, text) {
  setBadge(pageElements.listenerDot, pageElements.listenerText, state, text);
}
