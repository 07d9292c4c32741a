// The settings panel slides in over a shade; the gear opens it, its close button and a click
// on the shade close it. The panel keeps no state of its own.
const panelParts = () => [document.getElementById('settings-panel'), document.getElementById('settings-overlay')];

export function openSettingsPanel() {
  for (const part of panelParts()) part?.classList.add('open');
}

export function closeSettingsPanel() {
  for (const part of panelParts()) part?.classList.remove('open');
}

export function initSettingsPanel() {
  document.getElementById('settings-btn')?.addEventListener('click', openSettingsPanel);
  document.getElementById('settings-close')?.addEventListener('click', closeSettingsPanel);
  document.getElementById('settings-overlay')?.addEventListener('click', closeSettingsPanel);
}
