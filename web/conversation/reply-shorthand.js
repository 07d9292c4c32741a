// Answering a question card by number: "2번" (Korean: number 2) stands for the card's second
// option label. The labels belong to the card drawn last, in any project.
const NUMBERED_REPLY = /(\d+)\s*번/g;

export function expandOptionReplies(text) {
  const labels = window._lastQuestionOptions;
  if (!Array.isArray(labels) || labels.length === 0) return text;
  const expanded = text.replace(NUMBERED_REPLY, (reply, digits) => {
    const number = Number(digits);
    return number >= 1 && number <= labels.length ? labels[number - 1] : reply;
  });
  // One card is answered once.
  if (expanded !== text) window._lastQuestionOptions = null;
  return expanded;
}
