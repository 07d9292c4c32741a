// The desktop notification at the end of a run, for a user who is not looking at the window.
import { currentSettings, settingSwitch } from '../settings/current-settings.js';
import { translate } from '../i18n/index.js';

export function notifyTaskCompleted(name) {
  if (!settingSwitch(currentSettings.notification.workComplete, true)) return;
  if (document.visibilityState !== 'hidden' || typeof Notification === 'undefined') return;
  if (Notification.permission === 'default') {
    // Asking is all this time; the answer applies to the next run.
    Notification.requestPermission().catch(() => {});
    return;
  }
  if (Notification.permission === 'granted') {
    new Notification('velmo', { body: translate('notify_task_completed', { name }) });
  }
}
