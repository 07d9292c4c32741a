import { el } from './dom.js';
import { openDialog } from './bridge.js';
import { translate } from '../i18n/index.js';

// The one modal dialog of the page. It reacts to its buttons only: Enter,
// Escape and clicks on the shade do nothing. Opening it again replaces what it
// shows; a replaced dialog never settles.
function dialogParts() {
  return {
    overlay: document.getElementById('dialog-overlay'),
    title: document.getElementById('dialog-title'),
    body: document.getElementById('dialog-body'),
    actions: document.getElementById('dialog-actions'),
  };
}

function resetDialog(parts, title) {
  parts.title.textContent = title || '';
  parts.body.replaceChildren();
  parts.actions.replaceChildren();
}

function addActions(parts, { cancelText, confirmText, onCancel, onConfirm }) {
  const close = (settle) => () => {
    parts.overlay.classList.remove('open');
    settle();
  };
  parts.actions.append(
    el('button', { className: 'settings-btn', type: 'button', text: cancelText, on: { click: close(onCancel) } }),
    el('button', {
      className: 'settings-btn settings-btn-primary', type: 'button', text: confirmText, on: { click: close(onConfirm) },
    }),
  );
}

async function pickFolderInto(input) {
  try {
    const chosen = await openDialog({ directory: true, multiple: false });
    if (typeof chosen === 'string' && chosen) input.value = chosen;
  } catch {
    // A picker that fails leaves the field as it was.
  }
}

function fieldInput(field) {
  const input = el('input', { type: 'text', value: field.value ?? '', placeholder: field.placeholder ?? '' });
  if (!field.folderPicker) return { input, row: input };
  const pickButton = el('button', {
    className: 'settings-btn', type: 'button', text: '📂', style: { padding: '4px 8px' },
    on: { click: () => pickFolderInto(input) },
  });
  return { input, row: el('div', { className: 'dialog-input-row' }, [input, pickButton]) };
}

// fields: [{ label, value, placeholder, folderPicker }]. Settles with the
// values as typed, in field order, or null when cancelled.
export function showFormDialog(title, fields = [], message = '', confirmLabel, cancelLabel) {
  const parts = dialogParts();
  resetDialog(parts, title);
  if (message) parts.body.append(el('div', { className: 'dialog-message', text: message }));
  const inputs = [];
  for (const field of fields) {
    const { input, row } = fieldInput(field);
    parts.body.append(el('label', { text: field.label ?? '' }), row);
    inputs.push(input);
  }
  return new Promise((resolve) => {
    addActions(parts, {
      cancelText: cancelLabel || translate('dialog_cancel'),
      confirmText: confirmLabel || 'OK',
      onCancel: () => resolve(null),
      onConfirm: () => resolve(inputs.map((input) => input.value)),
    });
    parts.overlay.classList.add('open');
    inputs[0]?.focus();
  });
}

// Settles with true on confirm and false on cancel.
export function showConfirmDialog(message, title, confirmLabel, cancelLabel) {
  const parts = dialogParts();
  resetDialog(parts, title);
  parts.body.append(el('div', { className: 'dialog-message', text: message ?? '' }));
  return new Promise((resolve) => {
    addActions(parts, {
      cancelText: cancelLabel || translate('dialog_cancel'),
      confirmText: confirmLabel || translate('dialog_confirm'),
      onCancel: () => resolve(false),
      onConfirm: () => resolve(true),
    });
    parts.overlay.classList.add('open');
  });
}
