// A burst of log lines of one kind shows its first lines and one count of the rest.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addProjects, loadConversationView } from './test-fixture.js';

let view;
let bursts;

beforeEach(async () => {
  vi.useFakeTimers();
  view = await loadConversationView();
  bursts = await import('./log-bursts.js');
  addProjects(view.state, [['a', 'Alpha', '/x']]);
  view.tabs.renderTabs();
  view.tabs.showProject('a');
});

afterEach(() => vi.useRealTimers());

const lines = () => [...document.querySelectorAll('#conv-a .system-log')].map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));

describe('a burst of log lines of one kind', () => {
  it('shows the first ten and counts the rest in one line kept below the other kinds', () => {
    for (let i = 1; i <= 1000; i += 1) {
      bursts.appendBurstLog('pairing-request', `request ${i}`);
      if (i === 500) view.render.appendSystemLog('another kind');
    }
    const expected = [...Array.from({ length: 10 }, (_, i) => `request ${i + 1}`), 'another kind', '… and 990 more'];
    expect(lines()).toEqual(expected);
  });

  it('goes on over lines a minute apart and a few seconds late, as passes of the schedule checker come', () => {
    for (let i = 1; i <= 12; i += 1) {
      bursts.appendBurstLog('schedule', `schedule ${i}`);
      vi.advanceTimersByTime(65_000);
    }
    expect(lines().slice(9)).toEqual(['schedule 10', '… and 2 more']);
  });

  it('starts a new burst after a quiet spell, and counts each kind on its own', () => {
    for (let i = 1; i <= 11; i += 1) bursts.appendBurstLog('pairing-request', `request ${i}`);
    bursts.appendBurstLog('schedule', 'schedule 1');
    vi.advanceTimersByTime(bursts.BURST_QUIET_MS);
    bursts.appendBurstLog('pairing-request', 'request 12');
    expect(lines().slice(9)).toEqual(['request 10', '… and 1 more', 'schedule 1', 'request 12']);
  });

  it('is forgotten at sign-out: the next account\'s first lines are shown, not counted', () => {
    for (let i = 1; i <= 11; i += 1) bursts.appendBurstLog('pairing-request', `request ${i}`);
    bursts.forgetLogBursts();
    bursts.appendBurstLog('pairing-request', 'next account');
    expect(lines().slice(9)).toEqual(['request 10', '… and 1 more', 'next account']);
  });
});
