// A document that the phone has filled to Firestore's size limit, so that any write adding to it
// (a claim's stamp, say) is refused, as it would be for a document that grew that large.
import { setLogLevel, updateDoc } from 'firebase/firestore/lite';

const MAX_DOCUMENT_BYTES = 1_048_576;
// How the service refuses a document past the limit, and how the local emulator does.
const TOO_LARGE = ['invalid-argument', 'failed-precondition'];
// One write carries at most this much filler: a request is bounded too.
const PIECE_BYTES = 512 * 1024;

// Grows the document with filler members as far as it still fits: one byte more would not.
export async function fillToSizeLimit(reference) {
  // Each refused try would log its whole request.
  setLogLevel('silent');
  try {
    await fillPastFirstPiece(reference);
  } finally {
    setLogLevel('error');
  }
}

async function fillPastFirstPiece(reference) {
  await updateDoc(reference, { filler: 'x'.repeat(PIECE_BYTES) });
  let fits = 0;
  let tooLarge = MAX_DOCUMENT_BYTES - PIECE_BYTES;
  while (tooLarge - fits > 1) {
    const length = Math.floor((fits + tooLarge) / 2);
    try {
      await updateDoc(reference, { rest: 'x'.repeat(length) });
      fits = length;
    } catch (error) {
      if (!TOO_LARGE.includes(error.code)) throw error;
      tooLarge = length;
    }
  }
  await updateDoc(reference, { rest: 'x'.repeat(fits) });
}
