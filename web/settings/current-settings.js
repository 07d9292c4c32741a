// The settings in force in the page (`currentSettings`): a fresh copy of the defaults at page load;
// a load replaces its groups, the settings controls change its members in place. Request runs read
// it at the moment they need a value.
export const SETTINGS_DEFAULTS = Object.freeze({
  claude: Object.freeze({ model: '', maxTurns: 0, systemPrompt: '', permissionMode: false }),
  ui: Object.freeze({ fontSize: 'medium', autoScroll: true, toolBlocksExpanded: false, language: '' }),
  notification: Object.freeze({ workComplete: true }),
});

export const currentSettings = structuredClone(SETTINGS_DEFAULTS);
