// The page's own account modules in a happy-dom document, talking to the local
// Firebase environment with the real SDK: the page markup, the build settings
// of a local build, and a fake native host.
import { vi } from 'vitest';
import { randomUUID } from 'node:crypto';
import { localBuildSettings } from '../../config/local-build-settings.js';

const AUTH_EMULATOR = 'http://127.0.0.1:9099';
const PROJECT_ID = 'demo-velmo';


// The native host of a PC where Claude Code is installed and signed in.
export function signedInClaudeHost(overrides = {}) {
  return {
    check_claude: () => ({ installed: true, path: '/home/me/.local/bin/claude' }),
    check_claude_auth: () => ({ authenticated: true, method: 'subscription' }),
    read_api_key: () => null,
    save_api_key: () => null,
    get_or_create_desktop_id: ({ fallbackId }) => fallbackId,
    get_system_info: () => ({ os: 'linux', hostname: 'test-host' }),
    'plugin:autostart|is_enabled': () => false,
    'plugin:autostart|enable': () => null,
    'plugin:autostart|disable': () => null,
    ...overrides,
  };
}

// Loads the page's markup and modules once per test file (the Firebase app is
// made once per page, as in the window). `buildSettings` overrides some of the
// local build's settings (another emulator project keeps a file's shared
// documents apart from other files').
export async function loadAccountPage(commands = signedInClaudeHost(), buildSettings = {}) {
  for (const [name, value] of Object.entries({ ...localBuildSettings, ...buildSettings })) vi.stubEnv(name, value);
  const { installFakeBridge } = await import('../../web/test-support/fake-bridge.js');
  const { loadPageMarkup } = await import('../../web/test-support/page-markup.js');
  const bridge = installFakeBridge({ commands });
  loadPageMarkup();
  (await import('../../web/foundation/elements.js')).loadPageElements();
  (await import('../../web/i18n/index.js')).setLanguage('en');
  const page = {
    bridge,
    firebase: await import('../../web/foundation/firebase.js'),
    account: await import('../../web/account/index.js'),
    session: await import('../../web/account/session.js'),
    desktop: await import('../../web/account/desktop.js'),
    hooks: await import('../../web/account/hooks.js'),
    signOut: await import('../../web/account/sign-out.js'),
    state: await import('../../web/conversation/state.js'),
    ownWrites: await import('../../web/requests/own-writes.js'),
  };
  page.account.initAccount();
  return page;
}

export const newEmail = () => `${randomUUID()}@example.com`;

export async function oobCodes(email, requestType) {
  const response = await fetch(`${AUTH_EMULATOR}/emulator/v1/projects/${PROJECT_ID}/oobCodes`);
  const { oobCodes: codes } = await response.json();
  return codes.filter((code) => code.email === email && code.requestType === requestType);
}

export const byId = (id) => document.getElementById(id);
export const shownScreen = () => document.querySelector('.screen.show')?.id;

export function fillCard({ email, password, confirm }) {
  byId('login-email').value = email;
  byId('login-password').value = password;
  if (confirm !== undefined) byId('login-confirm-password').value = confirm;
}

export function clickLink(id) {
  byId(id).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
}

// Waits until a condition holds, polling; the emulators answer within seconds.
export async function until(condition, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until an assertion passes, trying it again every 50 ms.
export const settle = (check, timeout = 15_000) => vi.waitFor(check, { timeout, interval: 50 });

// Long enough for a snapshot or write that would (wrongly) follow to have arrived.
export const quietly = () => new Promise((resolve) => setTimeout(resolve, 1500));
