// A pass that a timer repeats. A tick that comes while the previous pass still runs (a slow
// network, the first early run meeting the first repeating one) is skipped.
export function repeatingPass(pass) {
  let running = false;
  let timer = null;

  async function tick() {
    if (running) return;
    running = true;
    try {
      await pass();
    } finally {
      running = false;
    }
  }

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
