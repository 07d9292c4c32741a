import { describe, it, expect, beforeEach } from 'vitest';
import {
  hideAllScreens, showLoginScreen, showVerifyScreen, showInstallScreen, showClaudeAuthScreen, showDashboard,
  setConnectionStatus, setListenerStatus,
} from './screens.js';
import { loadPageElements } from './elements.js';
import { setLanguage } from '../i18n/index.js';
import { loadPageMarkup } from '../test-support/page-markup.js';

const shownScreens = () => [...document.querySelectorAll('.show')].map((node) => node.id);
const byId = (id) => document.getElementById(id);

beforeEach(() => {
  loadPageMarkup();
  loadPageElements();
  setLanguage('en');
});

describe('screens', () => {
  it('first paint shows the sign-in screen only', () => {
    expect(shownScreens()).toEqual(['login-section']);
  });

  it.each([
    ['showVerifyScreen', showVerifyScreen, 'verify-section'],
    ['showInstallScreen', showInstallScreen, 'claude-install-section'],
    ['showClaudeAuthScreen', showClaudeAuthScreen, 'claude-auth-section'],
    ['showDashboard', showDashboard, 'dashboard-section'],
    ['showLoginScreen', showLoginScreen, 'login-section'],
  ])('%s shows exactly one screen', (_, show, id) => {
    showDashboard();
    show();
    expect(shownScreens()).toEqual([id]);
  });

  it('hides every screen', () => {
    hideAllScreens();
    expect(shownScreens()).toEqual([]);
  });

  it('writes the address as text and clears an earlier status', () => {
    byId('verify-status').textContent = 'Email not verified yet.';
    showVerifyScreen('<b>a@b.c</b>');
    expect(byId('verify-email').textContent).toBe('<b>a@b.c</b>');
    expect(byId('verify-status').textContent).toBe('');
    showVerifyScreen();
    expect(byId('verify-email').textContent).toBe('');
  });
});

describe('badges', () => {
  it('start as a plain dot with "Firebase" and the idle text', () => {
    expect(byId('firebase-dot').className).toBe('status-dot');
    expect(byId('firebase-text').textContent).toBe('Firebase');
    expect(byId('listener-text').textContent).toBe('Idle');
  });

  it.each([
    [true, 'status-dot online', '接続済み'],
    [false, 'status-dot error', '切断'],
  ])('connection %s', (connected, dotClass, text) => {
    setLanguage('ja');
    setConnectionStatus(connected);
    expect(byId('firebase-dot').className).toBe(dotClass);
    expect(byId('firebase-text').textContent).toBe(text);
  });

  it.each([
    ['listening', 'online', 'toolbar_listening', { count: 2 }, '수신 중 (2)'],
    ['processing', 'listening', 'toolbar_processing', undefined, '처리 중...'],
  ])('a language change redraws the %s text from its state, not the idle text', (_case, state, key, params, korean) => {
    setListenerStatus(state, key, params);
    setConnectionStatus(true);
    setLanguage('ko');
    expect(byId('listener-text').textContent).toBe(korean);
    expect(byId('listener-dot').className).toBe(`status-dot ${state}`);
    expect(byId('firebase-text').textContent).toBe('연결됨');
  });
});
