// How long the page's thread was held: a timer in the page that fires as often as it may notes how
// late each turn comes. The longest delay since the monitor was (re)started is read once the thread
// has ticked again after whatever held it.
const HOLD_MONITOR = `
  if (!window.longestHold) {
    window.longestHold = { ms: 0, last: performance.now() };
    const tick = () => {
      const now = performance.now();
      window.longestHold.ms = Math.max(window.longestHold.ms, now - window.longestHold.last);
      window.longestHold.last = now;
      setTimeout(tick, 4);
    };
    setTimeout(tick, 4);
  }
  window.longestHold.ms = 0;
  window.longestHold.last = performance.now();`;

export const startHoldMonitor = (session) => session.execute(HOLD_MONITOR);

// In ms.
export const longestHold = async (session) => (await session.evaluate(`
  await new Promise((resolve) => setTimeout(resolve, 200));
  return window.longestHold.ms;`)).value;
