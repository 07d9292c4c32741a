// The dialog that shows a pairing code. It fills the shared dialog directly; any other dialog
// opened later replaces it, and then closing "the pairing dialog" must leave that one alone.
import { el } from '../foundation/dom.js';
import { translate } from '../i18n/index.js';

export let pairingDialogCloser = null;
// The pairing request whose code the dialog shows.
let shownRequestId = null;

// Given a request id, only while the dialog shows that request's code.
export function closePairingDialog(requestId = shownRequestId) {
  if (requestId === shownRequestId) pairingDialogCloser?.();
}

export function showPairingCodeDialog(name, code, requestId) {
  closePairingDialog();
  const overlay = document.getElementById('dialog-overlay');
  const title = document.getElementById('dialog-title');
  const body = document.getElementById('dialog-body');
  const actions = document.getElementById('dialog-actions');
  const content = el('div', { className: 'pairing-dialog' }, [
    el('div', { className: 'dialog-message', text: translate('pairing_device_requesting', { name }) }),
    el('div', { className: 'dialog-message', text: translate('pairing_code_label'), style: { marginTop: '12px' } }),
    el('div', { className: 'pairing-code-display', text: code }),
    el('div', {
      className: 'pairing-code-expires',
      text: translate('pairing_code_expires'),
      style: { fontSize: '11px', opacity: '0.6', marginTop: '8px' },
    }),
  ]);
  const closer = () => {
    if (body.contains(content)) overlay.classList.remove('open');
    if (pairingDialogCloser !== closer) return;
    pairingDialogCloser = null;
    shownRequestId = null;
  };
  title.textContent = translate('pairing_dialog_title');
  body.replaceChildren(content);
  actions.replaceChildren(el('button', {
    className: 'settings-btn settings-btn-primary', type: 'button', text: translate('pairing_close'), on: { click: closer },
  }));
  overlay.classList.add('open');
  pairingDialogCloser = closer;
  shownRequestId = requestId;
}
