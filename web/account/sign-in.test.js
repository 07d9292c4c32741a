import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadAccountModules, flush } from './test-support.js';

// The authentication library's calls are stood in for; the emulator tests
// drive the real ones.
vi.mock('firebase/auth', async (original) => ({
  ...(await original()),
  createUserWithEmailAndPassword: vi.fn(async (_, email) => ({ user: { email } })),
  signInWithEmailAndPassword: vi.fn(async () => ({ user: {} })),
  sendEmailVerification: vi.fn(async () => {}),
  sendPasswordResetEmail: vi.fn(async () => {}),
}));

let page;
let authLibrary;
const byId = (id) => document.getElementById(id);
const visible = (id) => byId(id).style.display !== 'none';

beforeEach(async () => {
  localStorage.clear();
  page = await loadAccountModules({ signIn: './sign-in.js' });
  authLibrary = await import('firebase/auth');
  vi.clearAllMocks();
  page.signIn.initSignInCard();
});

afterEach(() => vi.restoreAllMocks());

function fill({ email = 'me@example.com', password = '', confirm } = {}) {
  byId('login-email').value = email;
  byId('login-password').value = password;
  if (confirm !== undefined) byId('login-confirm-password').value = confirm;
}

const press = (id, key) => byId(id).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
const clickLink = (id) => byId(id).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));

describe('the password rule of sign-up', () => {
  beforeEach(() => page.signIn.setSignUpMode(true));

  const cases = [
    ['eight letters, no digit', 'abcdefgh', 'abcdefgh', 'Password does not meet requirements'],
    ['the same with one letter made a digit', 'abcdefg1', 'abcdefg1', null],
    ['seven characters', 'abcde12', 'abcde12', 'Password does not meet requirements'],
    ['digits only', '12345678', '12345678', 'Password does not meet requirements'],
    ['accented letters are no letters', 'éèàüöä12', 'éèàüöä12', 'Password does not meet requirements'],
    ['another script is no letter', 'пароль123', 'пароль123', 'Password does not meet requirements'],
    ['accented letters beside one ASCII letter', 'éèàüöa12', 'éèàüöa12', null],
    ['a mismatch is told first, also for a weak password', 'abc', 'abd', 'Passwords do not match'],
    ['a mismatch of a good password', 'abcdefg1', 'abcdefg2', 'Passwords do not match'],
  ];
  it.each(cases)('%s', async (_, password, confirm, refusal) => {
    fill({ password, confirm });
    await page.signIn.submitLogin();
    expect(byId('login-error').textContent).toBe(refusal ?? '');
    expect(authLibrary.createUserWithEmailAndPassword).toHaveBeenCalledTimes(refusal ? 0 : 1);
  });

  // After a refused sign-up, each edit of either field: the field, its new value, the error line.
  it.each([
    ['the passwords made to match leave the weak password\'s reason', [['login-confirm-password', 'abc']],
      'Password does not meet requirements'],
    ['a strong matching password clears the line', [['login-password', 'abcdefg1'], ['login-confirm-password', 'abcdefg1']], ''],
    ['a new mismatch after a weak match is told again',
      [['login-confirm-password', 'abc'], ['login-password', 'abcdefg1']], 'Passwords do not match'],
  ])('the error line names the reason that holds while typing: %s', (_case, edits, shown) => {
    fill({ password: 'abc', confirm: 'abd' });
    return page.signIn.submitLogin().then(() => {
      expect(byId('login-error').textContent).toBe('Passwords do not match');
      for (const [id, value] of edits) {
        byId(id).value = value;
        byId(id).dispatchEvent(new Event('input'));
      }
      expect(byId('login-error').textContent).toBe(shown);
    });
  });

  it('leaves the line empty while typing when no sign-up was refused', () => {
    fill({ password: 'abc', confirm: 'abd' });
    byId('login-password').dispatchEvent(new Event('input'));
    expect(byId('login-error').textContent).toBe('');
  });

  it.each([
    ['', [false, false, false]],
    ['abcdefgh', [true, true, false]],
    ['1234567', [false, false, true]],
    ['éééééééé', [true, false, false]],
    ['Passw0rd', [true, true, true]],
  ])('marks the hints met for %j', (password, met) => {
    byId('login-password').value = password;
    byId('login-password').dispatchEvent(new Event('input'));
    expect(['pw-hint-length', 'pw-hint-letters', 'pw-hint-numbers'].map((id) => byId(id).classList.contains('met'))).toEqual(met);
  });

  it('creates the account, sends the verification mail to the service\'s action page and keeps the address', async () => {
    fill({ email: '  new@example.com ', password: 'abcdefg1', confirm: 'abcdefg1' });
    await page.signIn.submitLogin();
    expect(authLibrary.createUserWithEmailAndPassword).toHaveBeenCalledWith(expect.anything(), 'new@example.com', 'abcdefg1');
    expect(authLibrary.sendEmailVerification).toHaveBeenCalledWith(
      { email: 'new@example.com' }, { url: 'https://demo-velmo.firebaseapp.com/auth/action' });
    expect(localStorage.getItem('velmo_email')).toBe('new@example.com');
  });

  it('shows a failed verification mail in the error line', async () => {
    authLibrary.sendEmailVerification.mockRejectedValueOnce(new Error('Firebase: Error (auth/too-many-requests).'));
    fill({ password: 'abcdefg1', confirm: 'abcdefg1' });
    await page.signIn.submitLogin();
    expect(byId('login-error').textContent).toBe('Firebase: Error (auth/too-many-requests).');
    expect(byId('login-btn').disabled).toBe(false);
  });

  it('shows the first line of a failure that spans several', async () => {
    authLibrary.createUserWithEmailAndPassword.mockRejectedValueOnce(new Error('\nrequest refused\n  at L27:31\n  dump'));
    fill({ password: 'abcdefg1', confirm: 'abcdefg1' });
    await page.signIn.submitLogin();
    expect(byId('login-error').textContent).toBe('request refused');
  });
});

describe('sign-in', () => {
  it('never applies the password rule', async () => {
    fill({ password: 'short' });
    await page.signIn.submitLogin();
    expect(authLibrary.signInWithEmailAndPassword).toHaveBeenCalledWith(expect.anything(), 'me@example.com', 'short');
    expect(localStorage.getItem('velmo_email')).toBe('me@example.com');
  });

  it.each([
    ['an e-mail of blanks', { email: '   ', password: 'secret123' }],
    ['no password', { email: 'me@example.com', password: '' }],
  ])('does nothing for %s', async (_, fields) => {
    fill(fields);
    await page.signIn.submitLogin();
    expect(authLibrary.signInWithEmailAndPassword).not.toHaveBeenCalled();
    expect(byId('login-error').textContent).toBe('');
  });

  it('shows the library\'s message, keeps nothing and gives the button back', async () => {
    let release;
    authLibrary.signInWithEmailAndPassword.mockImplementationOnce(() => new Promise((_, reject) => { release = reject; }));
    fill({ password: 'wrong-one' });
    byId('login-error').textContent = 'an earlier failure';
    const submitted = page.signIn.submitLogin();
    expect(byId('login-btn').disabled).toBe(true);
    expect(byId('login-error').textContent).toBe('');
    release(new Error('Firebase: Error (auth/invalid-credential).'));
    await submitted;
    expect(byId('login-error').textContent).toBe('Firebase: Error (auth/invalid-credential).');
    expect(byId('login-btn').disabled).toBe(false);
    expect(localStorage.getItem('velmo_email')).toBeNull();
  });

  it('submits on Enter in the password field in sign-in mode, moves to the confirmation in sign-up mode', async () => {
    fill({ password: 'secret123' });
    press('login-email', 'Enter');
    await flush();
    expect(authLibrary.signInWithEmailAndPassword).not.toHaveBeenCalled();
    press('login-password', 'Enter');
    await flush();
    expect(authLibrary.signInWithEmailAndPassword).toHaveBeenCalledTimes(1);

    clickLink('login-toggle-link');
    fill({ password: 'abcdefg1', confirm: 'abcdefg1' });
    press('login-password', 'Enter');
    await flush();
    expect(document.activeElement).toBe(byId('login-confirm-password'));
    expect(authLibrary.createUserWithEmailAndPassword).not.toHaveBeenCalled();
    press('login-confirm-password', 'Enter');
    await flush();
    expect(authLibrary.createUserWithEmailAndPassword).toHaveBeenCalledTimes(1);
  });
});

describe('switching the mode', () => {
  it('shows the sign-up parts, empties the confirmation and the error line, keeps e-mail and password', () => {
    fill({ email: 'me@example.com', password: 'abcdefg1', confirm: 'x' });
    byId('login-error').textContent = 'Passwords do not match';
    clickLink('login-toggle-link');
    expect([visible('login-confirm-password'), visible('password-strength'), visible('forgot-password-link')]).toEqual([true, true, false]);
    expect(byId('login-btn').textContent).toBe('Sign Up');
    expect(byId('login-toggle-link').textContent).toBe('Already have an account? Sign In');
    expect(byId('pw-hint-numbers').classList.contains('met')).toBe(true);
    byId('login-confirm-password').value = 'typed';
    byId('login-error').textContent = 'failure';
    clickLink('login-toggle-link');
    expect([visible('login-confirm-password'), visible('password-strength'), visible('forgot-password-link')]).toEqual([false, false, true]);
    expect(byId('login-btn').textContent).toBe('Sign In');
    expect(byId('login-toggle-link').textContent).toBe("Don't have an account? Sign Up");
    expect([byId('login-confirm-password').value, byId('login-error').textContent]).toEqual(['', '']);
    expect([byId('login-email').value, byId('login-password').value]).toEqual(['me@example.com', 'abcdefg1']);
  });

  it('keeps the mode\'s texts through a change of language', () => {
    page.signIn.setSignUpMode(true);
    page.i18n.setLanguage('ko');
    page.i18n.setLanguage('en');
    expect(byId('login-btn').textContent).toBe('Sign Up');
  });
});

describe('password reset', () => {
  const dialogInput = () => document.querySelector('#dialog-body input');
  const dialogButtons = () => [...document.querySelectorAll('#dialog-actions button')];

  async function askReset(typed) {
    byId('login-email').value = 'me@example.com';
    const done = page.signIn.requestPasswordReset();
    expect(document.getElementById('dialog-title').textContent).toBe('Reset Password');
    expect(dialogInput().value).toBe('me@example.com');
    expect(dialogButtons().map((b) => b.textContent)).toEqual(['Cancel', 'Send reset link']);
    dialogInput().value = typed;
    dialogButtons()[1].click();
    await flush();
    return { done };
  }

  it('sends the mail to the address without blanks and says so', async () => {
    const { done } = await askReset('  other@example.com  ');
    expect(authLibrary.sendPasswordResetEmail).toHaveBeenCalledWith(expect.anything(), 'other@example.com');
    expect(document.querySelector('#dialog-body .dialog-message').textContent)
      .toBe('Password reset email sent to other@example.com. Check your inbox.');
    expect(dialogButtons()[1].textContent).toBe('OK');
    dialogButtons()[1].click();
    await done;
  });

  it('tells the failure with the library\'s message', async () => {
    authLibrary.sendPasswordResetEmail.mockRejectedValueOnce(new Error('Firebase: Error (auth/invalid-email).'));
    await askReset('not-an-address');
    expect(document.querySelector('#dialog-body .dialog-message').textContent)
      .toBe('Failed to send reset email: Firebase: Error (auth/invalid-email).');
  });

  it('sends nothing for a cleared address', async () => {
    await askReset('   ');
    expect(authLibrary.sendPasswordResetEmail).not.toHaveBeenCalled();
  });
});
