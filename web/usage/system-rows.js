// The settings panel's System rows that this subsystem fills at page load.
import { invoke } from '../foundation/bridge.js';
import { setFixedText, setStateText, translate } from '../i18n/index.js';

// The line follows a change of language with the state of its last answer.
export async function showSleepStatus() {
  const line = document.getElementById('sleep-status');
  if (!line) return;
  try {
    const { active } = await invoke('get_sleep_status');
    setStateText(line, () => (active ? `● ${translate('sleep_status_active')}` : `○ ${translate('sleep_status_inactive')}`));
    line.style.color = active ? 'var(--accent-green, #9ece6a)' : 'var(--text-secondary, #565f89)';
  } catch {
    setFixedText(line, '');
  }
}

// The disk-access row exists for macOS only; elsewhere it stays hidden.
export async function showFullDiskAccessRow() {
  let os;
  try {
    ({ os } = await invoke('get_system_info'));
  } catch {
    return;
  }
  if (os !== 'macos') return;
  const row = document.getElementById('settings-fda-row');
  if (row) row.style.display = '';
  document.getElementById('settings-fda-btn')?.addEventListener('click', () => {
    invoke('open_fda_settings').catch(() => {});
  });
}
