// The view calls into the input bar, the context counter, the pins sheet, the request queue and
// the side panels through this table, which those modules fill at load; until they do, the view
// simply has nothing to show for them. Keeping the calls here avoids import cycles with those
// modules (the side panels draw the tab bar, whose arrows detach and reattach them).
const noop = () => {};

export const conversationHooks = {
  // request queue
  isProjectRunning: () => false,
  setSendButtonMode: noop, // (mode, projectId)
  // pins sheet
  renderPinsSheet: noop, // (pins, deleteAction, sheet)
  hidePinsSheet: noop, // (sheet)
  deletePin: noop, // (projectId, pinId)
  // context counter and its actions
  updateCompactBanner: noop, // (projectId)
  compactClicked: noop, // (projectId): header compact button
  compactBannerAction: noop, // (projectId)
  compactBannerDismissed: noop, // (projectId)
  resetSession: noop, // (projectId)
  clearConversation: noop, // (projectId)
  // side panels
  detachProject: noop, // (projectId)
  reattachProject: noop, // (projectId)
  removePanel: noop, // (projectId)
  // side panel input bar
  panelSendClicked: noop, // (projectId)
  panelInputKeydown: noop, // (projectId, event)
  panelInputChanged: noop, // (projectId, event)
  panelAttachClicked: noop, // (projectId)
  panelStagedCleared: noop, // (projectId)
};

export function installConversationHooks(hooks) {
  for (const [name, hook] of Object.entries(hooks)) {
    if (!(name in conversationHooks)) throw new Error(`unknown conversation hook: ${name}`);
    conversationHooks[name] = hook;
  }
}
