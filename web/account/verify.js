// The verification screen of an account whose address is not verified yet.
import { auth } from '../foundation/firebase.js';
import { pageElements } from '../foundation/elements.js';
import { setStateText, translate } from '../i18n/index.js';
import { sendVerificationMail } from './verification-mail.js';
import { failureLine } from './failure-text.js';
import { signOutAccount } from './sign-out.js';
import { reloadPage } from './reload.js';

const RESEND_COOL_DOWN_SECONDS = 60;

// Page state: a cool-down outlives a sign-out within its 60 seconds.
let resendCoolingDown = false;

export async function checkVerification() {
  const page = pageElements;
  page.verifyCheckBtn.disabled = true;
  page.verifyStatus.textContent = '';
  try {
    await auth.currentUser.reload();
    if (auth.currentUser.emailVerified) reloadPage();
    else page.verifyStatus.textContent = translate('verify_not_yet');
  } catch (error) {
    page.verifyStatus.textContent = failureLine(error);
  } finally {
    page.verifyCheckBtn.disabled = false;
  }
}

function startResendCoolDown() {
  const { verifyResendBtn: button, verifyStatus: status } = pageElements;
  resendCoolingDown = true;
  button.disabled = true;
  let remaining = RESEND_COOL_DOWN_SECONDS;
  const buttonText = () => (remaining > 0 ? `${translate('verify_resend')} (${remaining}s)` : translate('verify_resend'));
  const timer = setInterval(() => {
    remaining -= 1;
    setStateText(button, buttonText);
    if (remaining > 0) return;
    clearInterval(timer);
    resendCoolingDown = false;
    button.disabled = false;
    status.style.color = '';
  }, 1000);
}

export async function resendVerification() {
  if (resendCoolingDown) return;
  const status = pageElements.verifyStatus;
  try {
    await sendVerificationMail(auth.currentUser);
    status.textContent = translate('verify_resent');
    status.style.color = 'var(--accent-green)';
    startResendCoolDown();
  } catch (error) {
    status.textContent = failureLine(error);
    status.style.color = '';
  }
}

export function initVerifyScreen() {
  const page = pageElements;
  page.verifyCheckBtn.addEventListener('click', () => checkVerification());
  page.verifyResendBtn.addEventListener('click', () => resendVerification());
  page.verifyLogoutLink.addEventListener('click', (event) => {
    event.preventDefault();
    signOutAccount().catch((error) => console.error('[auth] sign-out failed:', error));
  });
}
