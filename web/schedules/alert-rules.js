// When an alert is due: its time of day, repeat rule, excluded days, end date and the guard against
// firing twice in one minute, all on the desktop's clock and time zone.
import { storedMillis } from '../foundation/stored-values.js';
import { stampsAhead } from '../foundation/stamps-ahead.js';

export const REFIRE_GUARD_MS = 120_000;

const twoDigits = (number) => String(number).padStart(2, '0');

export function localDateTexts(now) {
  const date = new Date(now);
  const month = twoDigits(date.getMonth() + 1);
  const day = twoDigits(date.getDate());
  return {
    today: `${date.getFullYear()}-${month}-${day}`,
    monthDay: `${month}-${day}`,
    time: `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`,
    weekday: date.getDay(),
    dayOfMonth: date.getDate(),
  };
}

const isPresent = (value) => value !== undefined && value !== null;

// A list field of the wrong type matches no day; numbers are compared as numbers.
function listHas(list, value) {
  return Array.isArray(list) && list.includes(value);
}

function monthlyDays(alert) {
  if (isPresent(alert.daysOfMonth)) return alert.daysOfMonth;
  return isPresent(alert.dayOfMonth) ? [alert.dayOfMonth] : [];
}

function repeatMatches(alert, texts) {
  switch (alert.repeat) {
    case 'once':
      return !isPresent(alert.onceDate) || alert.onceDate === '' || alert.onceDate === texts.today;
    case 'weekly':
      return listHas(alert.weekdays ?? [], texts.weekday);
    case 'monthly':
      return listHas(monthlyDays(alert), texts.dayOfMonth);
    case 'yearly':
      return alert.monthDay === texts.monthDay;
    default:
      return true;
  }
}

function excludedToday(alert, texts) {
  return Array.isArray(alert.excludeDates) && alert.excludeDates.length > 0 && alert.excludeDates.includes(texts.today);
}

// An end date of another form than three parts sets no end.
function pastEndDate(alert, now) {
  if (typeof alert.endDate !== 'string' || alert.endDate === '') return false;
  const parts = alert.endDate.split('-');
  if (parts.length !== 3) return false;
  const [year, month, day] = parts.map((part) => parseInt(part, 10));
  return now > new Date(year, month - 1, day, 23, 59, 59, 0).getTime();
}

// Firings stamped ahead of this desktop's clock, by alert id.
const firingsAhead = stampsAhead();

// When the alert last fired, in ms of this desktop's clock, or null. The server's clock may run a
// little ahead of this one, so a firing stamped ahead of the clock is recent; but a stamp far ahead
// (a hand edit, the year 9999) must not silence the alert for ever. Such a firing counts as made
// when this desktop first saw its stamp: the guard holds for that minute, then lapses.
function lastFiring(alertId, lastExecutedAt, now) {
  return firingsAhead.counted(alertId, storedMillis(lastExecutedAt), now);
}

// At sign-out: the stamps seen belong to the account that leaves.
export function forgetFiringsAhead() {
  firingsAhead.clear();
}

// A `lastExecutedAt` that is not a timestamp counts as no firing.
export function firedRecently(alertId, lastExecutedAt, now) {
  const firedAt = lastFiring(alertId, lastExecutedAt, now);
  return firedAt !== null && now - firedAt < REFIRE_GUARD_MS;
}

// The firing is looked at in every pass, due or not, so that a stamp far ahead is first seen
// well before the alert's minute and does not cost it a firing.
export function isAlertDue(alertId, alert, now) {
  const recent = firedRecently(alertId, alert.lastExecutedAt, now);
  const texts = localDateTexts(now);
  return alert.time === texts.time
    && repeatMatches(alert, texts)
    && !excludedToday(alert, texts)
    && !pastEndDate(alert, now)
    && !recent;
}
