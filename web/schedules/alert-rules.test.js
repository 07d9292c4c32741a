// The due rules of alerts on the local calendar. The zone is fixed and lies ahead of UTC, so that
// a local morning falls on the previous day in UTC: a rule read off the UTC date would miss.
process.env.TZ = 'Asia/Seoul';

import { describe, expect, it } from 'vitest';
import { Timestamp } from 'firebase/firestore';
import { forgetFiringsAhead, isAlertDue, localDateTexts } from './alert-rules.js';

// Local time: new Date(year, monthIndex, ...) reads its parts in the process's zone.
const at = (year, month, day, hours = 7, minutes = 30, seconds = 20) => new Date(year, month - 1, day, hours, minutes, seconds).getTime();
const daily = { time: '07:30' };
const MON = at(2027, 1, 4);
const TUE = at(2027, 1, 5);
const WED = at(2027, 1, 6);
const FRI = at(2027, 1, 8);
const ago = (now, seconds) => Timestamp.fromMillis(now - seconds * 1000);

const cases = [
  ['a daily alert during its minute', daily, MON, true],
  ['a daily alert a minute later', daily, at(2027, 1, 4, 7, 31, 0), false],
  ['an unknown repeat counts as daily', { ...daily, repeat: 'hourly' }, MON, true],
  ['a time without two-digit hours', { time: '7:30' }, MON, false],
  ['weekly 1, 3, 5 on Monday', { ...daily, repeat: 'weekly', weekdays: [1, 3, 5] }, MON, true],
  ['weekly 1, 3, 5 on Tuesday', { ...daily, repeat: 'weekly', weekdays: [1, 3, 5] }, TUE, false],
  ['weekly 1, 3, 5 on Wednesday', { ...daily, repeat: 'weekly', weekdays: [1, 3, 5] }, WED, true],
  ['weekly 1, 3, 5 on Friday', { ...daily, repeat: 'weekly', weekdays: [1, 3, 5] }, FRI, true],
  ['weekly without weekdays', { ...daily, repeat: 'weekly' }, MON, false],
  ['weekly with "1" as text', { ...daily, repeat: 'weekly', weekdays: ['1'] }, MON, false],
  ['monthly 31 in a 30-day month, on its last day', { ...daily, repeat: 'monthly', daysOfMonth: [31] }, at(2027, 4, 30), false],
  ['monthly 31 on the 31st', { ...daily, repeat: 'monthly', daysOfMonth: [31] }, at(2027, 1, 31), true],
  ['monthly with an empty list and dayOfMonth set', { ...daily, repeat: 'monthly', daysOfMonth: [], dayOfMonth: 4 }, MON, false],
  ['monthly by dayOfMonth alone', { ...daily, repeat: 'monthly', dayOfMonth: 4 }, MON, true],
  ['monthly with "3" as text on the 3rd', { ...daily, repeat: 'monthly', daysOfMonth: ['3'] }, at(2027, 1, 3), false],
  ['monthly with a number in place of the list', { ...daily, repeat: 'monthly', daysOfMonth: 4 }, MON, false],
  ['yearly 02-29 in a leap year', { ...daily, repeat: 'yearly', monthDay: '02-29' }, at(2028, 2, 29), true],
  ['yearly 02-29 on 02-28 of a common year', { ...daily, repeat: 'yearly', monthDay: '02-29' }, at(2027, 2, 28), false],
  ['once on its local day (still the day before in UTC)', { ...daily, repeat: 'once', onceDate: '2027-01-04' }, MON, true],
  ['once whose day has passed', { ...daily, repeat: 'once', onceDate: '2027-01-03' }, MON, false],
  ['once without a day', { ...daily, repeat: 'once' }, MON, true],
  ['today among excludeDates', { ...daily, excludeDates: ['2027-01-01', '2027-01-04'] }, MON, false],
  ['other days in excludeDates', { ...daily, excludeDates: ['2027-01-05'] }, MON, true],
  ['on the day of endDate at 23:59', { time: '23:59', endDate: '2027-01-04' }, at(2027, 1, 4, 23, 59, 58), true],
  ['the day after endDate', { ...daily, endDate: '2027-01-04' }, TUE, false],
  ['an endDate of another form sets no end', { ...daily, endDate: '2027/01/01' }, MON, true],
  ['fired 100 s ago', { ...daily, lastExecutedAt: ago(MON, 100) }, MON, false],
  ['fired 130 s ago', { ...daily, lastExecutedAt: ago(MON, 130) }, MON, true],
  ['a firing stamped 60 s ahead of this clock', { ...daily, lastExecutedAt: ago(MON, -60) }, MON, false],
  ['a lastExecutedAt stored as a number counts as no firing', { ...daily, lastExecutedAt: MON }, MON, true],
];

describe('an alert is due', () => {
  it.each(cases)('%s', (name, alert, now, due) => {
    expect(isAlertDue(name, alert, now)).toBe(due);
  });
});

// Passes of one alert in a row, each [when, due]: a firing stamped ahead of this clock guards the
// minute in which it is first seen, and no longer.
describe('a firing stamped ahead of this clock', () => {
  const far = { time: '07:30', lastExecutedAt: Timestamp.fromDate(new Date(9999, 11, 31)) };
  it.each([
    ['far ahead: the minute of its first sight, the next days', far, [[MON, false], [at(2027, 1, 4, 7, 30, 59), false], [TUE, true], [WED, true]]],
    ['far ahead, first seen before the alert\'s minute', { ...far, time: '07:33' },
      [[at(2027, 1, 4, 7, 30, 0), false], [at(2027, 1, 4, 7, 31, 0), false], [at(2027, 1, 4, 7, 33, 0), true]]],
    ['60 s ahead: the rest of the minute', { ...daily, lastExecutedAt: ago(MON, -60) }, [[MON, false], [at(2027, 1, 4, 7, 30, 59), false]]],
  ])('%s', (name, alert, passes) => {
    expect(passes.map(([now]) => isAlertDue(name, alert, now))).toEqual(passes.map(([, due]) => due));
  });

  it('is seen afresh after a sign-out', () => {
    isAlertDue('a', far, MON);
    forgetFiringsAhead();
    expect(isAlertDue('a', far, TUE)).toBe(false);
  });
});

describe('the local date texts', () => {
  it('read the local calendar with two-digit parts', () => {
    expect(localDateTexts(at(2027, 3, 7, 5, 4, 0))).toEqual({
      today: '2027-03-07', monthDay: '03-07', time: '05:04', weekday: 0, dayOfMonth: 7,
    });
  });
});
