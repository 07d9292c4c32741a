// The first-run wizard: once per PC and web view profile, after the account
// got past the Claude Code checks.
import { autostart } from '../foundation/bridge.js';
import { el } from '../foundation/dom.js';
import { pageElements } from '../foundation/elements.js';
import { hideAllScreens, showDashboard } from '../foundation/screens.js';
import { translate } from '../i18n/index.js';
import { storageKeys } from './storage-keys.js';

let finishWizard = null;

const byId = (id) => document.getElementById(id);

async function launchAtLogInEnabled() {
  try {
    return (await autostart.isEnabled()) === true;
  } catch {
    return false;
  }
}

function drawWizard() {
  byId('onboarding-dots').replaceChildren(el('span', { className: 'onboarding-dot active' }));
  const next = byId('onboarding-next-btn');
  next.textContent = translate('onboarding_done');
  next.disabled = false;
}

// Settles, without a value, when the user finishes the wizard; never fails.
export function runOnboarding() {
  return new Promise((resolve) => {
    finishWizard = resolve;
    hideAllScreens();
    pageElements.onboardingSection.classList.add('show');
    const launchSwitch = byId('onboarding-autostart');
    launchSwitch.checked = false;
    launchAtLogInEnabled().then((enabled) => {
      launchSwitch.checked = enabled;
    });
    drawWizard();
  });
}

function switchLaunchAtLogIn(event) {
  const change = event.target.checked ? autostart.enable() : autostart.disable();
  change.catch(() => {});
}

export function completeOnboarding() {
  localStorage.setItem(storageKeys.onboardingDone, 'true');
  if (byId('onboarding-claudemd').checked) localStorage.setItem(storageKeys.claudeMdPending, 'true');
  const settingsSwitch = byId('settings-autostart');
  if (settingsSwitch) settingsSwitch.checked = byId('onboarding-autostart').checked;
  showDashboard();
  const settle = finishWizard;
  finishWizard = null;
  settle?.();
}

export function initOnboarding() {
  byId('onboarding-autostart').addEventListener('change', switchLaunchAtLogIn);
  byId('onboarding-next-btn').addEventListener('click', completeOnboarding);
}
