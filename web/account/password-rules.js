// The sign-up password rule. Only ASCII letters and digits count: an accented
// letter or another script is no letter for the rule. Length is counted in
// UTF-16 code units.
export function passwordChecks(password) {
  return {
    length: password.length >= 8,
    letters: /[A-Za-z]/.test(password),
    numbers: /[0-9]/.test(password),
  };
}

export function meetsPasswordRules(password) {
  const checks = passwordChecks(password);
  return checks.length && checks.letters && checks.numbers;
}
