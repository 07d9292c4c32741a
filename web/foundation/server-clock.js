// The server's clock as this desktop can tell it. Stamps written with the server's time are
// compared with it, not with this PC's clock, which may be set wrong: a PC running fast would take
// a stamp ahead of the server for an honest one, a PC running slow would take honest stamps for
// stamps ahead. The page learns how far the two lie apart whenever it reads back a server stamp
// that it has just had written; until then it goes by this PC's clock.
//
// The stamp was made at some moment between the write's start and its read-back. Counted from the
// write's start, the server's time comes out at most that round trip early, never late: an honest
// stamp never looks ahead of it, while a stamp ahead by less than a round trip passes as honest.
let offsetMs = 0;

// `stampMillis`: a server stamp written by a write that this PC started at `writeStartedMillis`.
export function noteServerTime(stampMillis, writeStartedMillis) {
  offsetMs = stampMillis - writeStartedMillis;
}

// The server's present time in ms since the epoch.
export function serverNow() {
  return Date.now() + offsetMs;
}
