// Pairing requests waiting to be handled, a few at a time: a flood of requests (a faulty phone, a
// loop) must not hold back the account's other work, whose writes would queue behind one write
// per request. A request waits once, with the newest data the listener saw for it and in the
// place of its first arrival; a deleted one is dropped; one request is never handled twice at once.
export const PAIRING_REQUESTS_AT_ONCE = 4;

export function pairingRequestQueue(handle, limit = PAIRING_REQUESTS_AT_ONCE) {
  const waiting = new Map(); // request id -> newest snapshot document
  const handling = new Set();
  let closed = false;

  function startNext() {
    for (const [id, request] of waiting) {
      if (closed || handling.size >= limit) return;
      if (handling.has(id)) continue;
      waiting.delete(id);
      handling.add(id);
      Promise.resolve()
        .then(() => handle(request))
        .catch((error) => console.error('[Pairing] Request not handled:', error))
        .finally(() => {
          handling.delete(id);
          startNext();
        });
    }
  }

  return {
    put(request) {
      if (closed) return;
      waiting.set(request.id, request);
      startNext();
    },
    drop(id) {
      waiting.delete(id);
    },
    // At sign-out: what still waits belongs to the account that leaves.
    close() {
      closed = true;
      waiting.clear();
    },
  };
}
