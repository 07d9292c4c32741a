// Load-time set-up of request processing: the view and the start sequence reach the queue
// through their hook tables, and Escape offers to stop a run anywhere in the page.
import { installConversationHooks } from '../conversation/hooks.js';
import { installAccountHooks } from '../account/hooks.js';
import { isProjectRunning } from './runs.js';
import { setSendButtonMode } from './send-button.js';
import { clearRequestQueues, enqueueRequest } from './queue.js';
import { handleEscapeKey } from './stop.js';
import { claudeMdSetupPrompt } from './instructions.js';
import { deletePin } from './pins.js';
import {
  clearConversation, compactClicked, dismissCompactBanner, resetSession, sendCompact, wireMainContextControls,
} from './context.js';

export function initRequests() {
  installConversationHooks({
    isProjectRunning,
    setSendButtonMode,
    deletePin,
    compactClicked,
    compactBannerAction: sendCompact,
    compactBannerDismissed: dismissCompactBanner,
    resetSession,
    clearConversation,
  });
  wireMainContextControls();
  installAccountHooks({ enqueueRequest, clearRequestQueues, claudeMdSetupPrompt: () => claudeMdSetupPrompt });
  document.addEventListener('keydown', handleEscapeKey);
}
