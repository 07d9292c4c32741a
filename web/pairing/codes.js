// The codes this desktop shows for pairing requests. They live in memory only: no document, log
// line or console line ever carries one.
export const CODE_DIGITS = 6;
export const MAX_ATTEMPTS = 5;
export const CODE_LIFETIME_MS = 300_000;

// request id -> { code, createdAt (ms of the desktop clock), attempts (failed comparisons) }
export const pairingCodes = new Map();

export function generatePairingCode() {
  const [value] = crypto.getRandomValues(new Uint32Array(1));
  return String(value % 10 ** CODE_DIGITS).padStart(CODE_DIGITS, '0');
}

// Puts a fresh code in force for the request and returns it.
export function newCodeFor(requestId) {
  const code = generatePairingCode();
  pairingCodes.set(requestId, { code, createdAt: Date.now(), attempts: 0 });
  return code;
}
