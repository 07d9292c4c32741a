// Load-time set-up of the settings subsystem.
import { initSettingsPanel } from './panel.js';

export function initSettings() {
  initSettingsPanel();
}
