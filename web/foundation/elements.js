// The page's shared elements, looked up once at load before any handler is
// attached; every module reaches these elements through this table.
const pageElementIds = {
  firebaseDot: 'firebase-dot',
  firebaseText: 'firebase-text',
  listenerDot: 'listener-dot',
  listenerText: 'listener-text',
  loginSection: 'login-section',
  verifySection: 'verify-section',
  dashboardSection: 'dashboard-section',
  onboardingSection: 'onboarding-section',
  loginEmail: 'login-email',
  loginPassword: 'login-password',
  loginConfirmPassword: 'login-confirm-password',
  loginBtn: 'login-btn',
  loginError: 'login-error',
  loginToggleLink: 'login-toggle-link',
  forgotPasswordLink: 'forgot-password-link',
  passwordStrength: 'password-strength',
  pwHintLength: 'pw-hint-length',
  pwHintLetters: 'pw-hint-letters',
  pwHintNumbers: 'pw-hint-numbers',
  verifyEmail: 'verify-email',
  verifyCheckBtn: 'verify-check-btn',
  verifyResendBtn: 'verify-resend-btn',
  verifyStatus: 'verify-status',
  verifyLogoutLink: 'verify-logout-link',
  tabBar: 'tab-bar',
  tabContent: 'tab-content',
  promptInput: 'prompt-input',
  sendBtn: 'send-btn',
  attachBtn: 'attach-btn',
  modelToggleBtn: 'model-toggle-btn',
  stagedPreview: 'staged-image-preview',
  stagedThumb: 'staged-image-thumb',
  stagedFileIcon: 'staged-file-icon',
  stagedName: 'staged-image-name',
  stagedClear: 'staged-image-clear',
};

export const pageElements = {};

export function loadPageElements() {
  for (const [key, id] of Object.entries(pageElementIds)) {
    pageElements[key] = document.getElementById(id);
  }
  return pageElements;
}
