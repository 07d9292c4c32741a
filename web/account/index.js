// The account layer's load-time set-up and its authentication-state handler.
import { onAuthStateChanged } from 'firebase/auth';
import { auth } from '../foundation/firebase.js';
import { initSignInCard } from './sign-in.js';
import { initVerifyScreen } from './verify.js';
import { initClaudeSetupScreens } from './claude-setup.js';
import { initOnboarding } from './onboarding.js';
import { loadStoredDesktopId } from './desktop.js';
import { handleAuthStateChanged } from './start-sequence.js';

export function initAccount() {
  loadStoredDesktopId();
  initSignInCard();
  initVerifyScreen();
  initClaudeSetupScreens();
  initOnboarding();
}

// Registered once, after every subsystem's handlers are attached and the
// language is applied; its first call comes with the restored sign-in or none.
export function registerAuthStateHandler() {
  onAuthStateChanged(auth, handleAuthStateChanged);
}
