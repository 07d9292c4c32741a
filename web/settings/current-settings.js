import { storedText } from '../foundation/stored-values.js';

// The settings in force in the page (`currentSettings`): a fresh copy of the defaults at page load;
// a load replaces its groups, the settings controls change its members in place. Request runs read
// it at the moment they need a value.
export const SETTINGS_DEFAULTS = Object.freeze({
  claude: Object.freeze({ model: '', maxTurns: 0, systemPrompt: '', permissionMode: false }),
  ui: Object.freeze({ fontSize: 'medium', autoScroll: true, toolBlocksExpanded: false, language: '' }),
  notification: Object.freeze({ workComplete: true }),
});

export const currentSettings = structuredClone(SETTINGS_DEFAULTS);

const isMap = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Each group: the defaults overlaid by the stored group member by member; stored members the page
// does not know stay, so that they are written back. A missing group, or one that is not a map, is
// the default group.
export function overlaySettings(stored) {
  const settings = {};
  for (const [group, defaults] of Object.entries(SETTINGS_DEFAULTS)) {
    const storedGroup = isMap(stored?.[group]) ? stored[group] : {};
    settings[group] = { ...defaults, ...storedGroup };
  }
  return settings;
}

// Members are copied as they are (a stored timestamp stays one when it is written back).
export function replaceSettings(settings) {
  for (const group of Object.keys(SETTINGS_DEFAULTS)) currentSettings[group] = { ...settings[group] };
}

// The stored record may hold anything another client wrote; it is kept as it is (and written back
// so), and each reader takes a value only when it has the type the reader needs.
export const settingText = (value) => storedText(value) ?? '';
export const settingSwitch = (value, fallback) => (typeof value === 'boolean' ? value : fallback);

// The largest turn limit that `run_claude` takes (an unsigned 32-bit number). A larger stored or
// typed limit is passed as no limit, so that it cannot make every run fail; the field keeps it.
export const MAX_TURN_LIMIT = 0xFFFF_FFFF;

// What a project run takes from the settings: a model only as non-empty text, a turn limit only as
// a whole number from 1 to MAX_TURN_LIMIT, and skipped confirmations only when switched on.
export function runSettings() {
  const { model, maxTurns, systemPrompt, permissionMode } = currentSettings.claude;
  return {
    model: settingText(model),
    maxTurns: Number.isInteger(maxTurns) && maxTurns > 0 && maxTurns <= MAX_TURN_LIMIT ? maxTurns : 0,
    systemPrompt: settingText(systemPrompt),
    skipPermissions: permissionMode === true,
  };
}
