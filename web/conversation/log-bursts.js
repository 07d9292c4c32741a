// Log lines of one kind that come in a burst (a faulty phone flooding the account with pairing
// requests, a thousand due schedules): the first few are shown, the rest are counted in one line
// at the end of the conversation, so that the burst does not bury everything else.
import { appendSystemLog } from './render.js';
import { translate } from '../i18n/index.js';

export const SHOWN_PER_BURST = 10;
// A kind that stays quiet this long starts a new burst. Clearly longer than the minute between
// two passes of the schedule checker, so that passes a little late still count as one burst.
export const BURST_QUIET_MS = 90_000;

const bursts = new Map(); // kind -> { shown, more, countLine, quiet (timer) }

function burstOf(kind) {
  let burst = bursts.get(kind);
  if (!burst) {
    burst = { shown: 0, more: 0, countLine: null, quiet: null };
    bursts.set(kind, burst);
  }
  clearTimeout(burst.quiet);
  burst.quiet = setTimeout(() => bursts.delete(kind), BURST_QUIET_MS);
  return burst;
}

// `kind` names the lines that count as one burst, e.g. "pairing-request" or a project's schedules.
export function appendBurstLog(kind, text, projectId) {
  const burst = burstOf(kind);
  if (burst.shown < SHOWN_PER_BURST) {
    burst.shown += 1;
    appendSystemLog(text, projectId);
    return;
  }
  burst.more += 1;
  // Drawn again at the end, so that the count stays below the lines of other kinds.
  burst.countLine?.remove();
  burst.countLine = appendSystemLog(translate('log_more_lines', { count: burst.more }), projectId);
}

// At sign-out: the next account's first lines of a kind are shown, not counted into a burst of
// the account that left.
export function forgetLogBursts() {
  for (const burst of bursts.values()) clearTimeout(burst.quiet);
  bursts.clear();
}
