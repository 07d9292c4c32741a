// Long plain text goes into pieces of about this many characters, each ending at a line break
// where one comes soon enough, so that the web view lays out only the pieces in view: megabytes of
// text in one element take it seconds.
import { el } from '../foundation/dom.js';

const PLAIN_PIECE_LENGTH = 16_384;

function isFullPiece(shown) {
  return shown.length >= 2 * PLAIN_PIECE_LENGTH || (shown.length >= PLAIN_PIECE_LENGTH && shown.endsWith('\n'));
}

function pieceEnd(text, from, pieceLength) {
  const hardEnd = Math.min(text.length, from + 2 * PLAIN_PIECE_LENGTH - pieceLength);
  const lineBreak = text.indexOf('\n', from + Math.max(0, PLAIN_PIECE_LENGTH - pieceLength - 1));
  return lineBreak >= 0 && lineBreak < hardEnd ? lineBreak + 1 : hardEnd;
}

// Adds `text` from `shownLength` on to the pieces in `holder` (its element children) and answers
// the length now shown.
export function appendInPieces(holder, text, shownLength) {
  let shown = shownLength;
  while (shown < text.length) {
    let piece = holder.lastElementChild;
    let pieceText = piece ? piece.textContent : '';
    if (!piece || isFullPiece(pieceText)) {
      piece = holder.appendChild(el('div'));
      pieceText = '';
    }
    const end = pieceEnd(text, shown, pieceText.length);
    piece.append(text.slice(shown, end));
    shown = end;
  }
  return shown;
}
