import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules, flush } from './test-support.js';

let page;
let bridge;
let launchAtLogIn;
const byId = (id) => document.getElementById(id);
const shownScreen = () => document.querySelector('.screen.show')?.id;

beforeEach(async () => {
  localStorage.clear();
  launchAtLogIn = true;
  bridge = installFakeBridge({
    commands: {
      'plugin:autostart|is_enabled': () => launchAtLogIn,
      'plugin:autostart|enable': () => { launchAtLogIn = true; },
      'plugin:autostart|disable': () => { launchAtLogIn = false; },
    },
  });
  page = await loadAccountModules({ onboarding: './onboarding.js' });
  page.onboarding.initOnboarding();
  // The settings panel's switch, drawn by the settings panel.
  byId('settings-panel').append(Object.assign(document.createElement('input'), { type: 'checkbox', id: 'settings-autostart' }));
});

afterEach(() => bridge.uninstall());

function watch(promise) {
  const state = { settled: false };
  promise.then(() => { state.settled = true; });
  return state;
}

function toggle(id) {
  byId(id).click();
}

describe('the first-run wizard', () => {
  it('shows one step with one dot and the Done button, its switch reading launch at log-in', async () => {
    const wizard = watch(page.onboarding.runOnboarding());
    expect(shownScreen()).toBe('onboarding-section');
    await flush();
    expect(byId('onboarding-autostart').checked).toBe(true);
    expect(byId('onboarding-claudemd').checked).toBe(true);
    expect([...byId('onboarding-dots').children].map((dot) => dot.className)).toEqual(['onboarding-dot active']);
    expect([byId('onboarding-next-btn').textContent, byId('onboarding-next-btn').disabled]).toEqual(['Done', false]);
    expect(wizard.settled).toBe(false);
  });

  it('leaves its switch off when launch at log-in cannot be read', async () => {
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { 'plugin:autostart|is_enabled': () => { throw 'not available'; } } });
    byId('onboarding-autostart').checked = true;
    page.onboarding.runOnboarding();
    await flush();
    expect(byId('onboarding-autostart').checked).toBe(false);
  });

  it('switches launch at log-in at once, and the settings panel shows the final state', async () => {
    const wizard = watch(page.onboarding.runOnboarding());
    await flush();
    toggle('onboarding-autostart');
    await flush();
    expect(launchAtLogIn).toBe(false);
    toggle('onboarding-autostart');
    toggle('onboarding-autostart');
    await flush();
    expect(bridge.calls.map((call) => call.command).filter((name) => name !== 'plugin:autostart|is_enabled'))
      .toEqual(['plugin:autostart|disable', 'plugin:autostart|enable', 'plugin:autostart|disable']);
    toggle('onboarding-next-btn');
    await flush();
    expect(wizard.settled).toBe(true);
    expect(byId('settings-autostart').checked).toBe(false);
    expect(shownScreen()).toBe('dashboard-section');
  });

  it.each([
    ['on', [], 'true'],
    ['off', ['onboarding-claudemd'], null],
  ])('with the CLAUDE.md switch %s, finishing records the wizard and the pending run accordingly', async (_, toggles, pending) => {
    page.onboarding.runOnboarding();
    await flush();
    for (const id of toggles) toggle(id);
    toggle('onboarding-next-btn');
    expect(localStorage.getItem('velmo_onboarding_done')).toBe('true');
    expect(localStorage.getItem('velmo_claudemd_pending')).toBe(pending);
  });
});
