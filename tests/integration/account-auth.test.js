// @vitest-environment happy-dom
// Sign-up, e-mail verification, sign-in and password reset through the page's
// own sign-in card against the Authentication emulator.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { applyActionCode, createUserWithEmailAndPassword, signOut } from 'firebase/auth';
import { doc, getDoc } from 'firebase/firestore';
import {
  byId, clickLink, fillCard, loadAccountPage, newEmail, oobCodes, shownScreen, until,
} from './account-page.js';

const { reloads } = vi.hoisted(() => ({ reloads: [] }));
vi.mock('../../web/account/reload.js', () => ({ reloadPage: () => reloads.push('reload') }));

let page;

beforeAll(async () => {
  page = await loadAccountPage();
  page.account.registerAuthStateHandler();
  await until(() => byId('firebase-text').textContent === 'Disconnected');
});

afterAll(async () => {
  await signOut(page.firebase.auth);
});

async function signOutOfPage() {
  await page.signOut.signOutAccount();
  await until(() => shownScreen() === 'login-section');
}

describe('a new account', () => {
  const email = newEmail();

  it('signs up, gets the verification mail and sees the verification screen', async () => {
    clickLink('login-toggle-link');
    fillCard({ email: ` ${email} `, password: 'velmo-pass1', confirm: 'velmo-pass1' });
    byId('login-btn').click();
    await until(() => shownScreen() === 'verify-section');
    expect(byId('verify-email').textContent).toBe(email);
    await until(() => !byId('login-btn').disabled);
    expect(byId('login-error').textContent).toBe('');
    expect(localStorage.getItem('velmo_email')).toBe(email);
    expect(page.session.currentUser).toBeNull();

    const [mail] = await oobCodes(email, 'VERIFY_EMAIL');
    expect(new URL(mail.oobLink).searchParams.get('continueUrl')).toBe('https://demo-velmo.firebaseapp.com/auth/action');
  });

  it('stays on the verification screen until the link is followed', async () => {
    byId('verify-check-btn').click();
    await until(() => byId('verify-status').textContent);
    expect(byId('verify-status').textContent).toBe('Email not verified yet. Please check your inbox.');
    expect(reloads).toEqual([]);
  });

  it('sends the mail again on request and then cools down', async () => {
    byId('verify-resend-btn').click();
    await until(() => byId('verify-status').textContent === 'Verification email sent!');
    expect(await oobCodes(email, 'VERIFY_EMAIL')).toHaveLength(2);
    expect(byId('verify-resend-btn').disabled).toBe(true);
  });

  it('reloads once the link was followed, and the verified account reaches the dashboard', async () => {
    const [mail] = await oobCodes(email, 'VERIFY_EMAIL');
    await applyActionCode(page.firebase.auth, mail.oobCode);
    byId('verify-check-btn').click();
    await until(() => reloads.length === 1);

    // The reloaded page starts with the kept, now verified sign-in.
    localStorage.setItem('velmo_onboarding_done', 'true');
    const { handleAuthStateChanged } = await import('../../web/account/start-sequence.js');
    await handleAuthStateChanged(page.firebase.auth.currentUser);
    expect(shownScreen()).toBe('dashboard-section');
    expect(page.session.currentUser.email).toBe(email);
    await until(() => byId('listener-text').textContent === 'Listening (0)');
    const desktop = await getDoc(doc(page.firebase.db, 'users', page.session.currentUser.uid, 'desktops', page.desktop.localDesktopId));
    expect(desktop.data()).toMatchObject({ name: 'test-host', os: 'linux' });
  });

  it('signs out to the sign-in card and forgets the address', async () => {
    await signOutOfPage();
    expect(page.session.currentUser).toBeNull();
    expect(localStorage.getItem('velmo_email')).toBeNull();
    expect(byId('firebase-text').textContent).toBe('Disconnected');
  });

  it('signs in again with the card straight to the dashboard', async () => {
    clickLink('login-toggle-link');
    fillCard({ email, password: 'velmo-pass1' });
    byId('listener-text').textContent = '';
    byId('login-btn').click();
    await until(() => byId('listener-text').textContent === 'Listening (0)');
    expect(shownScreen()).toBe('dashboard-section');
    expect(page.session.currentUser.email).toBe(email);
    expect(localStorage.getItem('velmo_email')).toBe(email);
    await signOutOfPage();
  });
});

describe('refused sign-in and sign-up', () => {
  const existing = newEmail();

  beforeAll(async () => {
    const { auth } = page.firebase;
    await createUserWithEmailAndPassword(auth, existing, 'velmo-pass1');
    await signOut(auth);
    await until(() => shownScreen() === 'login-section');
  });

  const cases = [
    ['a wrong password', 'in', { email: existing, password: 'wrong-pass1' }, /^Firebase: Error \(auth\/(wrong-password|invalid-credential)\)\.$/],
    ['an unknown account', 'in', { email: newEmail(), password: 'velmo-pass1' }, /^Firebase: Error \(auth\/(user-not-found|invalid-credential)\)\.$/],
    ['an address in use', 'up', { email: existing, password: 'velmo-pass1', confirm: 'velmo-pass1' }, /^Firebase: Error \(auth\/email-already-in-use\)\.$/],
    ['a malformed address', 'up', { email: 'not-an-address', password: 'velmo-pass1', confirm: 'velmo-pass1' }, /^Firebase: Error \(auth\/invalid-email\)\.$/],
    ['a weak password', 'up', { email: newEmail(), password: 'password', confirm: 'password' }, /^Password does not meet requirements$/],
    ['a mismatched confirmation', 'up', { email: newEmail(), password: 'velmo-pass1', confirm: 'velmo-pass2' }, /^Passwords do not match$/],
  ];
  it.each(cases)('%s shows its text and writes nothing', async (_, mode, fields, text) => {
    localStorage.clear();
    if ((mode === 'up') !== (byId('login-btn').textContent === 'Sign Up')) clickLink('login-toggle-link');
    fillCard(fields);
    byId('login-btn').click();
    await until(() => byId('login-error').textContent);
    expect(byId('login-error').textContent).toMatch(text);
    expect(byId('login-btn').disabled).toBe(false);
    expect(page.firebase.auth.currentUser).toBeNull();
    expect(localStorage.getItem('velmo_email')).toBeNull();
    expect(shownScreen()).toBe('login-section');
  });
});

describe('password reset', () => {
  const dialogMessage = () => document.querySelector('#dialog-body .dialog-message')?.textContent;

  async function askReset(address) {
    clickLink('forgot-password-link');
    document.querySelector('#dialog-body input').value = address;
    document.querySelectorAll('#dialog-actions button')[1].click();
    await until(dialogMessage);
    const text = dialogMessage();
    document.querySelectorAll('#dialog-actions button')[1].click();
    return text;
  }

  it('sends the reset mail to the address without its blanks', async () => {
    const email = newEmail();
    await createUserWithEmailAndPassword(page.firebase.auth, email, 'velmo-pass1');
    await signOut(page.firebase.auth);
    if (byId('login-btn').textContent === 'Sign Up') clickLink('login-toggle-link');
    expect(await askReset(`  ${email}  `)).toBe(`Password reset email sent to ${email}. Check your inbox.`);
    expect(await oobCodes(email, 'PASSWORD_RESET')).toHaveLength(1);
  });

  it('tells the failure with the library\'s text', async () => {
    expect(await askReset(newEmail())).toBe('Failed to send reset email: Firebase: Error (auth/user-not-found).');
  });
});
