// The Desktop Name field renames this desktop 800 ms after the last keystroke, for the account
// that was signed in when the typing began.
import { updateDoc } from 'firebase/firestore';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { currentUser } from '../account/session.js';
import { desktopRef } from '../account/desktop.js';

const NAME_DELAY_MS = 800;
let nameTimer = null;

async function saveDesktopName(uid, field) {
  const name = field.value.trim();
  if (!uid || currentUser?.uid !== uid || !name) return;
  try {
    await updateDoc(desktopRef(uid), { name });
    appendSystemLog(translate('settings_desktop_saved'));
  } catch {
    // A name that could not be written is simply not saved; the next edit tries again.
  }
}

export function initDesktopNameField() {
  const field = document.getElementById('settings-desktop-name');
  field?.addEventListener('input', () => {
    clearTimeout(nameTimer);
    const uid = currentUser?.uid ?? null;
    nameTimer = setTimeout(() => saveDesktopName(uid, field), NAME_DELAY_MS);
  });
}
