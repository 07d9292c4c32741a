// The page's values in the web view's local storage (all text).
export const storageKeys = {
  desktopId: 'velmo_desktop_id',
  email: 'velmo_email',
  // An API key that an older version left here in clear text; moved into the
  // credential store at its first read, never written.
  legacyApiKey: 'velmo_anthropic_api_key',
  onboardingDone: 'velmo_onboarding_done',
  claudeMdPending: 'velmo_claudemd_pending',
};
