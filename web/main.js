// The page's start: runs once, top to bottom. Imports are evaluated in the
// order written, so the translation tables (English in force) and the service
// instances exist before any statement below runs.
import { setLanguage, detectSystemLanguage } from './i18n/index.js';
import { initConversationView } from './conversation/index.js';
import './foundation/firebase.js';
import { loadPageElements } from './foundation/elements.js';
import { watchLinks } from './foundation/links.js';
import { defineVelmoAuth } from './foundation/auth-global.js';
import { initAccount, registerAuthStateHandler } from './account/index.js';
import { initRequests } from './requests/index.js';
import { initInputBar } from './conversation/input-bar.js';
import { initSettings } from './settings/index.js';
import { initProjectManagement } from './settings/projects.js';
import { initUsage, runUsageLoadSteps } from './usage/index.js';
import { initPairing } from './pairing/index.js';
import { initSchedules } from './schedules/index.js';

loadPageElements();

// Each subsystem's state and its handlers on page elements attach here, in
// load order.
initConversationView();
initAccount();
initRequests();
initInputBar();
initSettings();
initProjectManagement();
initUsage();
initPairing();
initSchedules();

watchLinks(document);

setLanguage(detectSystemLanguage());

// The authentication-state handler is registered here, then the load-time
// steps of the usage and update subsystem run.
registerAuthStateHandler();
runUsageLoadSteps();

defineVelmoAuth();
