import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules, deferred, flush } from './test-support.js';

const { reloads } = vi.hoisted(() => ({ reloads: [] }));
vi.mock('./reload.js', () => ({ reloadPage: () => reloads.push('reload') }));

let page;
let bridge;
let run;
let savedKeys;
let storeFails;
let claudeCodeThere;
const byId = (id) => document.getElementById(id);
const shown = (id) => byId(id).style.display !== 'none';

beforeEach(async () => {
  reloads.length = 0;
  savedKeys = [];
  storeFails = false;
  claudeCodeThere = false;
  localStorage.clear();
  run = deferred();
  bridge = installFakeBridge({
    commands: {
      install_claude: () => run.promise,
      login_claude: () => run.promise,
      save_api_key: ({ apiKey }) => {
        if (storeFails) throw storeFails;
        savedKeys.push(apiKey);
        return null;
      },
      read_api_key: () => savedKeys.at(-1) ?? null,
      check_claude: () => ({ installed: claudeCodeThere, path: claudeCodeThere ? 'claude' : null }),
    },
  });
  page = await loadAccountModules({
    setup: './claude-setup.js', apiKey: './api-key.js', screens: '../foundation/screens.js',
  });
  page.setup.initClaudeSetupScreens();
});

afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('installing Claude Code', () => {
  it('shows each output line once and in order, then reloads 1.5 s after a successful end', async () => {
    vi.useFakeTimers();
    byId('claude-install-btn').click();
    expect(shown('claude-install-btn')).toBe(false);
    expect(shown('claude-install-progress')).toBe(true);
    const [channel] = bridge.channels;
    expect(bridge.argsOf('install_claude')).toEqual([{ onEvent: channel }]);
    const log = byId('claude-install-log');
    const scrolled = vi.spyOn(log, 'scrollTop', 'set');
    bridge.emitChannel(channel,
      { type: 'progress', message: 'Downloading...' },
      { type: 'progress', message: 'Installed to ~/.local/bin/claude' },
      { type: 'done', success: true });
    expect(log.textContent).toBe('Installing Claude Code...\nDownloading...\nInstalled to ~/.local/bin/claude\n');
    expect(scrolled).toHaveBeenCalledTimes(2);
    expect(byId('claude-install-status').textContent).toBe('Installation complete! Restarting app...');
    expect(byId('claude-install-status').style.color).toBe('var(--accent-green)');
    vi.advanceTimersByTime(1499);
    expect(reloads).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(reloads).toEqual(['reload']);
  });

  it('keeps the output and offers the retry after a failure; the retry reloads', async () => {
    byId('claude-install-btn').click();
    const [channel] = bridge.channels;
    bridge.emitChannel(channel, { type: 'progress', message: 'curl: (6) Could not resolve host' }, { type: 'done', success: false });
    expect(byId('claude-install-status').style.display).toBe('none');
    run.reject('Installation failed with exit code 6');
    await flush();
    expect(byId('claude-install-log').textContent).toBe('Installing Claude Code...\ncurl: (6) Could not resolve host\n');
    expect(byId('claude-install-status').textContent).toBe('Installation failed. Please install manually.');
    expect(byId('claude-install-status').style.color).toBe('var(--accent-red)');
    expect([shown('claude-install-retry'), shown('claude-install-btn')]).toEqual([true, false]);
    expect(reloads).toEqual([]);
    byId('claude-install-retry').click();
    expect(reloads).toEqual(['reload']);
  });
});

describe('the "Claude Code not found" card', () => {
  const looks = () => bridge.argsOf('check_claude').length;
  function showCard() {
    vi.useFakeTimers();
    page.screens.showInstallScreen();
    page.setup.lookForClaudeCodeWhileShown();
  }

  it.each([
    ['every few seconds', () => vi.advanceTimersByTimeAsync(3000)],
    ['when the window gets the focus', async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    }],
  ])('looks for Claude Code again %s and starts the page again once it is there', async (when, lookAgain) => {
    showCard();
    await lookAgain();
    expect([looks(), reloads]).toEqual([1, []]);
    claudeCodeThere = true;
    await lookAgain();
    expect([looks(), reloads]).toEqual([2, ['reload']]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(looks()).toBe(2);
  });

  it('waits while its own installation runs, and looks again after it failed', async () => {
    showCard();
    claudeCodeThere = true;
    byId('claude-install-btn').click();
    await vi.advanceTimersByTimeAsync(9000);
    expect([looks(), reloads]).toEqual([0, []]);
    run.reject('Installation failed');
    await vi.advanceTimersByTimeAsync(3000);
    expect([looks(), reloads]).toEqual([1, ['reload']]);
  });

  it('stops looking once the card is gone', async () => {
    showCard();
    await vi.advanceTimersByTimeAsync(3000);
    expect(looks()).toBe(1);
    page.screens.showLoginScreen();
    claudeCodeThere = true;
    await vi.advanceTimersByTimeAsync(9000);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect([looks(), reloads]).toEqual([1, []]);
  });
});

describe('signing Claude Code in with the subscription', () => {
  it('opens the log with its first line and reloads after success', async () => {
    vi.useFakeTimers();
    const button = byId('claude-auth-subscription');
    button.click();
    expect([button.disabled, button.textContent]).toEqual([true, 'Signing in...']);
    expect(shown('claude-auth-log')).toBe(true);
    bridge.emitChannel(bridge.channels[0], { type: 'progress', message: 'Visit https://claude.ai/login' }, { type: 'done', success: true });
    expect(byId('claude-auth-log').textContent).toBe('Opening login page in browser...\nVisit https://claude.ai/login\n');
    expect(byId('claude-auth-status').textContent).toBe('Authentication complete! Continuing...');
    vi.advanceTimersByTime(1500);
    expect(reloads).toEqual(['reload']);
  });

  it('keeps saying that it signs in through a language change, and offers itself again in that language', async () => {
    const button = byId('claude-auth-subscription');
    button.click();
    page.i18n.setLanguage('ko');
    expect([button.disabled, button.textContent]).toEqual([true, '로그인 중...']);
    run.reject('Login failed');
    await flush();
    expect([button.disabled, button.textContent]).toEqual([false, '구독 계정으로 로그인']);
  });

  it('can be tried again at once after a failure; the log keeps its lines', async () => {
    const button = byId('claude-auth-subscription');
    button.click();
    bridge.emitChannel(bridge.channels[0], { type: 'progress', message: 'login timed out' });
    run.reject('Login failed');
    await flush();
    expect(byId('claude-auth-status').textContent).toBe('Authentication failed. Please try again.');
    expect(byId('claude-auth-status').style.color).toBe('var(--accent-red)');
    expect([button.disabled, button.textContent]).toEqual([false, 'Sign in with subscription']);
    expect(byId('claude-auth-log').textContent).toContain('login timed out');
    expect(reloads).toEqual([]);
  });
});

describe('the API key', () => {
  const typeKey = (text) => {
    byId('claude-auth-api-input').value = text;
    byId('claude-auth-api-btn').click();
  };

  it('saves the key without its blanks and reloads 1 s later', async () => {
    vi.useFakeTimers();
    typeKey('  sk-ant-test-key  ');
    await vi.advanceTimersByTimeAsync(0);
    expect(savedKeys).toEqual(['sk-ant-test-key']);
    expect(byId('claude-auth-status').textContent).toBe('API key saved.');
    expect(byId('claude-auth-status').style.color).toBe('var(--accent-green)');
    await vi.advanceTimersByTimeAsync(999);
    expect(reloads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reloads).toEqual(['reload']);
  });

  it('does nothing for a key of blanks', async () => {
    typeKey('   ');
    await flush();
    expect(bridge.argsOf('save_api_key')).toEqual([]);
    expect(shown('claude-auth-status')).toBe(false);
  });

  it.each([
    ['a keyring that stayed locked, in the user\'s language', 'Failed to save the API key: the keyring is locked',
      'The system keyring stayed locked, so the API key could not be read or saved. Unlock it and try again.'],
    ['any other failure with the first line of its text', 'Failed to save the API key: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no secrets\nmore',
      'Error: Failed to save the API key: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no secrets'],
  ])('shows a failed save (%s), claims nothing and does not reload', async (_, failure, line) => {
    vi.useFakeTimers();
    storeFails = failure;
    typeKey('sk-ant-test-key');
    await vi.advanceTimersByTimeAsync(2000);
    expect(byId('claude-auth-status').textContent).toBe(line);
    expect(byId('claude-auth-status').style.color).toBe('var(--accent-red)');
    expect(reloads).toEqual([]);
  });

  it('moves a key left in local storage into the store, and only a saved one leaves local storage', async () => {
    localStorage.setItem('velmo_anthropic_api_key', 'sk-ant-old');
    storeFails = 'Failed to save the API key: the keyring is locked';
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await page.apiKey.readApiKey()).toBe('sk-ant-old');
    expect(localStorage.getItem('velmo_anthropic_api_key')).toBe('sk-ant-old');
    expect(JSON.stringify(console.warn.mock.calls)).not.toContain('sk-ant-old');

    storeFails = false;
    expect(await page.apiKey.readApiKey()).toBe('sk-ant-old');
    expect(savedKeys).toEqual(['sk-ant-old']);
    expect(localStorage.getItem('velmo_anthropic_api_key')).toBeNull();
    expect(await page.apiKey.readApiKey()).toBe('sk-ant-old');
    expect(bridge.argsOf('read_api_key')).toEqual([{}]);
  });

  it('reads no key when none is stored', async () => {
    expect(await page.apiKey.readApiKey()).toBeNull();
  });
});
