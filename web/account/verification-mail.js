import { sendEmailVerification } from 'firebase/auth';
import { firebaseConfig } from '../foundation/firebase.js';

// The link in the mail leads to the service's own page for account actions.
function verificationContinueUrl() {
  return `https://${firebaseConfig.authDomain}/auth/action`;
}

export function sendVerificationMail(account) {
  return sendEmailVerification(account, { url: verificationContinueUrl() });
}
