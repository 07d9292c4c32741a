// The settings controls show `currentSettings`, and its `ui` group is put into effect.
import { autostart } from '../foundation/bridge.js';
import { setConnectionStatus } from '../foundation/screens.js';
import { setLanguage, detectSystemLanguage } from '../i18n/index.js';
import { isOffline } from '../account/heartbeat.js';
import { currentSettings, settingText, settingSwitch } from './current-settings.js';
import { updateModelToggle } from './models.js';

const settingsElementIds = {
  overlay: 'settings-overlay',
  panel: 'settings-panel',
  openBtn: 'settings-btn',
  closeBtn: 'settings-close',
  email: 'settings-email',
  logout: 'settings-logout',
  desktopName: 'settings-desktop-name',
  model: 'settings-model',
  maxTurns: 'settings-max-turns',
  permissionMode: 'settings-permission-mode',
  systemPrompt: 'settings-system-prompt',
  projectList: 'settings-project-list',
  addProject: 'settings-add-project',
  language: 'settings-language',
  fontSize: 'settings-font-size',
  autoScroll: 'settings-auto-scroll',
  toolExpanded: 'settings-tool-expanded',
  notifyComplete: 'settings-notify-complete',
  autostart: 'settings-autostart',
  clear: 'settings-clear',
};

export const settingsElements = {};

export function loadSettingsElements() {
  for (const [key, id] of Object.entries(settingsElementIds)) settingsElements[key] = document.getElementById(id);
  return settingsElements;
}

// The switch shows the operating system's state; without an answer it stays as it is.
function showAutostartState() {
  Promise.resolve()
    .then(() => autostart.isEnabled())
    .then((enabled) => {
      if (settingsElements.autostart) settingsElements.autostart.checked = enabled === true;
    })
    .catch(() => {});
}

export function fillSettingsForm() {
  const { claude, ui, notification } = currentSettings;
  const form = settingsElements;
  if (form.model) form.model.value = settingText(claude.model);
  updateModelToggle();
  if (form.maxTurns) form.maxTurns.value = String(Number.isFinite(claude.maxTurns) ? claude.maxTurns : 0);
  if (form.permissionMode) form.permissionMode.checked = claude.permissionMode === true;
  if (form.systemPrompt) form.systemPrompt.value = settingText(claude.systemPrompt);
  if (form.language) form.language.value = settingText(ui.language);
  if (form.fontSize) form.fontSize.value = settingText(ui.fontSize);
  if (form.autoScroll) form.autoScroll.checked = settingSwitch(ui.autoScroll, true);
  if (form.toolExpanded) form.toolExpanded.checked = settingSwitch(ui.toolBlocksExpanded, false);
  if (form.notifyComplete) form.notifyComplete.checked = settingSwitch(notification.workComplete, true);
  showAutostartState();
}

// classList refuses an empty name or one with blanks; such a stored size adds no class.
const fontClassOf = (fontSize) => (typeof fontSize === 'string' && /^\S+$/.test(fontSize) ? `font-${fontSize}` : null);

function applyFontSize(fontSize) {
  const body = document.body;
  for (const name of [...body.classList]) if (name.startsWith('font-')) body.classList.remove(name);
  const fontClass = fontClassOf(fontSize);
  if (fontClass) body.classList.add(fontClass);
}

export function applySettings() {
  const { ui } = currentSettings;
  setLanguage(settingText(ui.language) || detectSystemLanguage());
  if (!isOffline) setConnectionStatus(true);
  applyFontSize(ui.fontSize);
  window.velmoSettings.autoScroll = settingSwitch(ui.autoScroll, true);
  window.velmoSettings.toolBlocksExpanded = settingSwitch(ui.toolBlocksExpanded, false);
}
