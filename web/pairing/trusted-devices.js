// The settings panel's list of the phones that have paired with the account, with a remove button
// each. The list is a record only: nothing else here reads it.
import { collection, deleteDoc, doc, onSnapshot } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { el } from '../foundation/dom.js';
import { storedText } from '../foundation/stored-values.js';
import { showFormDialog } from '../foundation/dialog.js';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';

let trustedDevicesUnsubscribe = null;

export function stopTrustedDevices() {
  trustedDevicesUnsubscribe?.();
  trustedDevicesUnsubscribe = null;
}

export function listenTrustedDevices(uid) {
  stopTrustedDevices();
  trustedDevicesUnsubscribe = onSnapshot(
    collection(db, 'users', uid, 'trustedDevices'),
    (snapshot) => renderTrustedDevices(uid, snapshot.docs),
  );
}

// The pairing date stays empty until the server's time of the pairing is known.
function pairedDate(pairedAt) {
  return typeof pairedAt?.toDate === 'function' ? pairedAt.toDate().toLocaleDateString() : '';
}

async function removeDevice(uid, deviceId, name) {
  const label = translate('settings_trusted_device_remove');
  const confirmed = await showFormDialog(
    label, [], translate('settings_trusted_device_remove_confirm', { name }), label, translate('dialog_cancel'),
  );
  if (confirmed === null) return;
  try {
    await deleteDoc(doc(db, 'users', uid, 'trustedDevices', deviceId));
    appendSystemLog(translate('log_device_removed', { name }));
  } catch {
    // The list shows what the store holds; a device that could not be removed stays listed.
  }
}

function deviceItem(uid, device) {
  const data = device.data();
  const name = storedText(data.deviceName) || device.id.slice(0, 8);
  const system = storedText(data.os) || '?';
  return el('div', { className: 'settings-project-item trusted-device-item' }, [
    el('div', { className: 'settings-project-info' }, [
      el('div', { className: 'settings-project-name', text: name }),
      el('div', { className: 'settings-project-path', text: `${system} — ${pairedDate(data.pairedAt)}` }),
    ]),
    el('button', {
      className: 'settings-project-btn delete', type: 'button', text: '✕', title: translate('settings_trusted_device_remove'),
      on: { click: () => removeDevice(uid, device.id, name) },
    }),
  ]);
}

export function renderTrustedDevices(uid, devices) {
  const list = document.getElementById('settings-trusted-devices-list');
  if (!list) return;
  list.replaceChildren();
  if (devices.length === 0) {
    list.append(el('div', {
      className: 'settings-row-desc settings-trusted-empty',
      text: translate('settings_trusted_devices_empty'),
      dataset: { i18n: 'settings_trusted_devices_empty' },
    }));
    return;
  }
  for (const device of devices) list.append(deviceItem(uid, device));
}
