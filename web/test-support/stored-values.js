// Values that another client can store where the page expects text (a Firestore map keeps a
// member named `toString` as the object's own). Each must read as a missing member wherever the
// page draws a stored member, joins it into text, compares it or puts it into a control.
export const unusableTexts = [
  ['a map with a toString member', { toString: 'x' }],
  ['a map with a valueOf member', { valueOf: 1 }],
  ['a list holding such a map', [{ toString: 'x' }]],
  ['NaN', NaN],
];
