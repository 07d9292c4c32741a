// The page's session storage (where it keeps how far it has handled each project) outlives a
// reload of the page but not a new start of the program; its local storage, in the same profile,
// outlives both, which shows the new start used the same profile.
import { afterAll, describe, expect, it } from 'vitest';
import { WindowSession } from './harness.js';
import { scratchFolder } from './desktop-support.js';

const home = scratchFolder('velmo-page-storage-');
let session = new WindowSession();

const stored = () => session.execute(
  'return [sessionStorage.getItem("velmo_probe"), localStorage.getItem("velmo_probe_control"), !!window.beforeReload]');

// Ends the program as Quit or a logout does, and waits until it has ended.
async function endProgram() {
  const pid = session.programPid();
  process.kill(pid, 'SIGTERM');
  await session.waitFor(() => session.exitStatus() !== null);
  expect(session.exitStatus()).toBe(0);
  await session.stop();
}

afterAll(() => session.stop());

describe('the page\'s storage', () => {
  it('keeps session storage through a reload but not through a new start, and local storage through both', async () => {
    await session.start({ home, recordExit: true });
    await session.execute(`
      sessionStorage.setItem('velmo_probe', '1');
      localStorage.setItem('velmo_probe_control', '1');
      window.beforeReload = true;
      location.reload();`);
    await session.waitFor(() => session.execute('return document.readyState === "complete" && !window.beforeReload'));
    expect(await stored()).toEqual(['1', '1', false]);

    await endProgram();
    session = new WindowSession();
    await session.start({ home, recordExit: true });
    expect(await stored()).toEqual([null, '1', false]);
  });
});
