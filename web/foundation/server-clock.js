// The server's clock as this desktop can tell it. Stamps written with the server's time are
// compared with it, not with this PC's clock, which may be set wrong: a PC running fast would take
// a stamp ahead of the server for an honest one, a PC running slow would take honest stamps for
// stamps ahead. The page learns how far the two lie apart whenever it reads back a server stamp
// that it has just had written; until then it goes by this PC's clock.
let offsetMs = 0;

// `stampMillis`: a server stamp that was made moments ago (read back right after its write).
export function noteServerTime(stampMillis) {
  offsetMs = stampMillis - Date.now();
}

// The server's present time in ms since the epoch.
export function serverNow() {
  return Date.now() + offsetMs;
}
