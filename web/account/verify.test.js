import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadAccountModules } from './test-support.js';

const { fakeAuth, reloads } = vi.hoisted(() => ({ fakeAuth: { currentUser: null }, reloads: [] }));
vi.mock('../foundation/firebase.js', () => ({
  auth: fakeAuth,
  db: {},
  firebaseConfig: { authDomain: 'demo-velmo.firebaseapp.com' },
}));
vi.mock('firebase/auth', async (original) => ({
  ...(await original()),
  sendEmailVerification: vi.fn(async () => {}),
  signOut: vi.fn(async () => {}),
}));
vi.mock('./reload.js', () => ({ reloadPage: () => reloads.push('reload') }));

let page;
let authLibrary;
const byId = (id) => document.getElementById(id);
const resendButton = () => byId('verify-resend-btn');
const status = () => byId('verify-status');

beforeEach(async () => {
  reloads.length = 0;
  fakeAuth.currentUser = { email: 'me@example.com', emailVerified: false, reload: vi.fn(async () => {}) };
  page = await loadAccountModules({ verify: './verify.js' });
  authLibrary = await import('firebase/auth');
  vi.clearAllMocks();
  page.verify.initVerifyScreen();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('resending the verification mail', () => {
  it('counts a 60 s cool-down down on the button, from 59s to 1s, then offers the button again', async () => {
    vi.useFakeTimers();
    await page.verify.resendVerification();
    expect(authLibrary.sendEmailVerification).toHaveBeenCalledWith(
      fakeAuth.currentUser, { url: 'https://demo-velmo.firebaseapp.com/auth/action' });
    expect(status().textContent).toBe('Verification email sent!');
    expect(status().style.color).toBe('var(--accent-green)');
    expect(resendButton().disabled).toBe(true);

    const shown = [];
    for (let second = 1; second <= 59; second += 1) {
      vi.advanceTimersByTime(1000);
      shown.push(resendButton().textContent);
    }
    expect(shown[0]).toBe('Resend verification email (59s)');
    expect(shown[58]).toBe('Resend verification email (1s)');
    expect(shown).toHaveLength(59);

    await page.verify.resendVerification();
    expect(authLibrary.sendEmailVerification).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(1000);
    expect(resendButton().textContent).toBe('Resend verification email');
    expect(resendButton().disabled).toBe(false);
    expect(status().style.color).toBe('');
    expect(status().textContent).toBe('Verification email sent!');
    await page.verify.resendVerification();
    expect(authLibrary.sendEmailVerification).toHaveBeenCalledTimes(2);
  });

  it('keeps counting down through a language change, in the new language', async () => {
    vi.useFakeTimers();
    await page.verify.resendVerification();
    vi.advanceTimersByTime(10_000);
    page.i18n.setLanguage('ko');
    expect(resendButton().textContent).toBe('인증 이메일 다시 보내기 (50s)');
    vi.advanceTimersByTime(1000);
    expect(resendButton().textContent).toBe('인증 이메일 다시 보내기 (49s)');
    vi.advanceTimersByTime(49_000);
    page.i18n.setLanguage('en');
    expect([resendButton().textContent, resendButton().disabled]).toEqual(['Resend verification email', false]);
  });

  it('shows a failure in the normal colour and starts no cool-down', async () => {
    authLibrary.sendEmailVerification.mockRejectedValueOnce(new Error('Firebase: Error (auth/too-many-requests).'));
    await page.verify.resendVerification();
    expect(status().textContent).toBe('Firebase: Error (auth/too-many-requests).');
    expect(status().style.color).toBe('');
    expect(resendButton().disabled).toBe(false);
    await page.verify.resendVerification();
    expect(authLibrary.sendEmailVerification).toHaveBeenCalledTimes(2);
  });
});

describe('the verification check', () => {
  it('reloads the page once the address is verified', async () => {
    fakeAuth.currentUser.reload.mockImplementation(async () => { fakeAuth.currentUser.emailVerified = true; });
    await page.verify.checkVerification();
    expect(reloads).toEqual(['reload']);
  });

  it.each([
    ['not verified yet', async () => {}, 'Email not verified yet. Please check your inbox.'],
    ['the reload fails', async () => { throw new Error('Firebase: Error (auth/network-request-failed).'); },
      'Firebase: Error (auth/network-request-failed).'],
  ])('stays on the screen when %s', async (_, reload, text) => {
    fakeAuth.currentUser.reload.mockImplementation(reload);
    status().textContent = 'an older status';
    await page.verify.checkVerification();
    expect(status().textContent).toBe(text);
    expect(reloads).toEqual([]);
    expect(byId('verify-check-btn').disabled).toBe(false);
  });
});

it('signs out from the link and forgets the kept address', async () => {
  localStorage.setItem('velmo_email', 'me@example.com');
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  byId('verify-logout-link').dispatchEvent(click);
  await vi.waitFor(() => expect(authLibrary.signOut).toHaveBeenCalledWith(fakeAuth));
  expect(click.defaultPrevented).toBe(true);
  expect(localStorage.getItem('velmo_email')).toBeNull();
});
