// The sign-in card: sign-in and sign-up in one card, and the password reset.
// The screen change after a successful step comes from the authentication-state
// handler.
import { createUserWithEmailAndPassword, signInWithEmailAndPassword, sendPasswordResetEmail } from 'firebase/auth';
import { auth } from '../foundation/firebase.js';
import { pageElements } from '../foundation/elements.js';
import { showFormDialog } from '../foundation/dialog.js';
import { setFixedText, setStateText, translate } from '../i18n/index.js';
import { passwordChecks, meetsPasswordRules } from './password-rules.js';
import { sendVerificationMail } from './verification-mail.js';
import { failureLine } from './failure-text.js';
import { storageKeys } from './storage-keys.js';

let signUpMode = false;
// True while the error line tells why a sign-up cannot go ahead: it then follows the typing.
let refusalShown = false;

const show = (element, visible) => {
  element.style.display = visible ? '' : 'none';
};

export function setSignUpMode(on) {
  const page = pageElements;
  signUpMode = on;
  showError('');
  show(page.loginConfirmPassword, on);
  show(page.passwordStrength, on);
  show(page.forgotPasswordLink, !on);
  page.loginConfirmPassword.value = '';
  page.loginBtn.textContent = translate(on ? 'login_sign_up' : 'login_sign_in');
  page.loginToggleLink.textContent = translate(on ? 'login_switch_to_signin' : 'login_switch_to_signup');
  // The marks would put the texts of the other mode back at a language change.
  page.loginBtn.dataset.i18n = on ? 'login_sign_up' : 'login_sign_in';
  page.loginToggleLink.dataset.i18n = on ? 'login_switch_to_signin' : 'login_switch_to_signup';
  updatePasswordHints();
}

export function updatePasswordHints() {
  const checks = passwordChecks(pageElements.loginPassword.value);
  pageElements.pwHintLength.classList.toggle('met', checks.length);
  pageElements.pwHintLetters.classList.toggle('met', checks.letters);
  pageElements.pwHintNumbers.classList.toggle('met', checks.numbers);
}

// The key of why a sign-up cannot go ahead, or null. The mismatch is told first.
function signUpRefusal(password) {
  if (password !== pageElements.loginConfirmPassword.value) return 'login_password_mismatch';
  if (!meetsPasswordRules(password)) return 'login_password_too_weak';
  return null;
}

function showError(text) {
  refusalShown = false;
  setFixedText(pageElements.loginError, text);
}

function showRefusal(key) {
  refusalShown = true;
  setStateText(pageElements.loginError, () => translate(key));
}

// A refusal on show names the reason that holds now, or goes once none does.
function updateRefusal() {
  if (!signUpMode || !refusalShown) return;
  const key = signUpRefusal(pageElements.loginPassword.value);
  if (key) showRefusal(key);
  else showError('');
}

async function signUp(email, password) {
  const { user } = await createUserWithEmailAndPassword(auth, email, password);
  await sendVerificationMail(user);
  localStorage.setItem(storageKeys.email, email);
}

async function signIn(email, password) {
  await signInWithEmailAndPassword(auth, email, password);
  localStorage.setItem(storageKeys.email, email);
}

export async function submitLogin() {
  const page = pageElements;
  const email = page.loginEmail.value.trim();
  const password = page.loginPassword.value;
  if (!email || !password) return;
  if (signUpMode) {
    const refusal = signUpRefusal(password);
    if (refusal) {
      showRefusal(refusal);
      return;
    }
  }
  page.loginBtn.disabled = true;
  showError('');
  try {
    await (signUpMode ? signUp(email, password) : signIn(email, password));
  } catch (error) {
    showError(failureLine(error));
  } finally {
    page.loginBtn.disabled = false;
  }
}

function notice(message) {
  return showFormDialog(translate('forgot_password_title'), [], message, 'OK');
}

export async function requestPasswordReset(event) {
  event?.preventDefault();
  const values = await showFormDialog(
    translate('forgot_password_title'),
    [{ label: translate('forgot_password_email_label'), value: pageElements.loginEmail.value, placeholder: 'name@example.com' }],
    '',
    translate('forgot_password_send'),
    translate('dialog_cancel'),
  );
  if (!values) return;
  const email = values[0].trim();
  if (!email) return;
  try {
    await sendPasswordResetEmail(auth, email);
    await notice(translate('forgot_password_sent', { email }));
  } catch (error) {
    await notice(translate('forgot_password_failed', { error: failureLine(error) }));
  }
}

function onPasswordKeydown(event) {
  if (event.key !== 'Enter') return;
  if (signUpMode) pageElements.loginConfirmPassword.focus();
  else submitLogin();
}

export function initSignInCard() {
  const page = pageElements;
  page.loginBtn.addEventListener('click', () => submitLogin());
  page.loginPassword.addEventListener('keydown', onPasswordKeydown);
  page.loginConfirmPassword.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') submitLogin();
  });
  page.loginPassword.addEventListener('input', () => {
    if (signUpMode) updatePasswordHints();
    updateRefusal();
  });
  page.loginConfirmPassword.addEventListener('input', updateRefusal);
  page.loginToggleLink.addEventListener('click', (event) => {
    event.preventDefault();
    setSignUpMode(!signUpMode);
  });
  page.forgotPasswordLink.addEventListener('click', requestPasswordReset);
}
