// The send button of the view that holds a project doubles as its stop button while it runs.
import { activeProjectId, detachedProjects, panelElements } from '../conversation/state.js';
import { setStateText, translate } from '../i18n/index.js';

function sendButtonOf(projectId) {
  if (projectId && detachedProjects.has(projectId)) return panelElements.get(projectId)?.sendBtn ?? null;
  if (!projectId || projectId === activeProjectId) return document.getElementById('send-btn');
  return null;
}

// mode: "stop" or "send". A project that is neither shown nor in a panel has no button to change.
export function setSendButtonMode(mode, projectId) {
  const button = sendButtonOf(projectId);
  if (!button) return;
  const stop = mode === 'stop';
  setStateText(button, () => translate(stop ? 'input_stop' : 'input_send'));
  button.classList.toggle('stop-mode', stop);
  button.disabled = false;
}
