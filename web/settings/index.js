// Load-time set-up of the settings subsystem: the panel and its controls, and the functions that
// the start sequence and the sign-out teardown call.
import { installAccountHooks } from '../account/hooks.js';
import { initSettingsPanel } from './panel.js';
import { loadSettingsElements } from './form.js';
import { initSettingsControls } from './controls.js';
import { initDesktopNameField } from './desktop-name.js';
import { initSystemRows } from './system-rows.js';
import { loadSettings, resetSettings } from './store.js';
import { listenModels, stopModelListener, updateModelToggle } from './models.js';
import { listenSettingsModel, stopSettingsModelListener } from './settings-listener.js';

export function initSettings() {
  loadSettingsElements();
  initSettingsPanel();
  initSettingsControls();
  initDesktopNameField();
  initSystemRows();
  updateModelToggle();
  installAccountHooks({
    loadSettings, listenModels, stopModelListener, listenSettingsModel, stopSettingsModelListener, resetSettings,
  });
}
