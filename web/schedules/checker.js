// A pass that a timer repeats. Passes may overlap: a slow pass (a slow connection, several claims
// one after another) never costs the next minute its pass, which matters for alerts that are due
// in one exact minute only. Two passes never take one item twice because every claim is a
// transaction, and no flag can outlive a sign-out and swallow the next account's passes.
export function repeatingPass(pass) {
  let timer = null;

  const tick = () => pass();

  function stop() {
    clearInterval(timer);
    timer = null;
  }

  function start(intervalMs) {
    stop();
    timer = setInterval(tick, intervalMs);
  }

  return { tick, start, stop };
}

// The first `count` code points of a text, so that a cut never splits a character in two.
export function firstCodePoints(text, count) {
  return [...text].slice(0, count).join('');
}
