// Code in a message drawn whole (the restored history) goes into the page as plain text and is
// coloured when it first comes into view: most of a long history is never scrolled to, and
// colouring it all at once is a large share of drawing it. Its text is the same either way, so
// selecting and copying it does not depend on the colours.
import { runWithinBudget } from './markup-budget.js';

const waiting = new WeakMap(); // code element -> { code, language }
let observer = null;

function colour(element) {
  const { code, language } = waiting.get(element);
  waiting.delete(element);
  // highlight.js's output: the code escaped, within its own spans. Past its budget it stays plain.
  runWithinBudget({ kind: 'fenced code', code, language }, ({ html, plain }) => {
    if (!plain) element.innerHTML = `${html}\n`;
  });
}

function colourThoseInView(entries) {
  for (const { target, isIntersecting } of entries) {
    if (!isIntersecting || !waiting.has(target)) continue;
    observer.unobserve(target);
    colour(target);
  }
}

// Without a way to see what is in view (a page without layout), the code is coloured at once.
export function colourWhenSeen(element, code, language) {
  waiting.set(element, { code, language });
  if (typeof IntersectionObserver !== 'function') {
    colour(element);
    return;
  }
  observer ??= new IntersectionObserver(colourThoseInView);
  observer.observe(element);
}
