// The conversation view in the real window: the user's projects as tabs
// (detached first, docked grouped by folder), a side panel, and a screenshot
// of the dashboard for a look at the palette and proportions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithClaude, phoneWithVerifiedAccount, scratchFolder, signInDesktop, writeExecutable,
} from './desktop-support.js';

const tabNames = (session) => session.execute(
  'return [...document.querySelectorAll("#tab-bar .tab .tab-label")].map((label) => label.textContent)');

describe('projects as tabs and panels in the window', () => {
  const session = new WindowSession();
  const folderA = scratchFolder('velmo-tabs-a-');
  const folderB = scratchFolder('velmo-tabs-b-');
  let ids;

  beforeAll(async () => {
    const { phone, email, password } = await phoneWithVerifiedAccount();
    ids = {
      alpha: await createProject(phone, 'alpha', folderA),
      beta: await createProject(phone, 'beta', folderB),
      gamma: await createProject(phone, 'gamma', folderA),
    };
    const home = homeWithClaude((file) => writeExecutable(file, '#!/bin/sh\necho "2.0.0 (Claude Code)"\n'));
    mkdirSync(path.join(home, '.claude'), { recursive: true });
    writeFileSync(path.join(home, '.claude/.credentials.json'), JSON.stringify({ claudeAiOauth: { accessToken: 't' } }));
    await session.start({ home });
    await signInDesktop(session, { email, password }, ['alpha', 'beta', 'gamma']);
  });
  afterAll(() => session.stop());

  it('shows the three projects as tabs, the two of one folder side by side', async () => {
    const names = await session.waitFor(async () => {
      const shown = await tabNames(session);
      return shown.length === 3 ? shown : null;
    });
    const text = names.join('|');
    expect(text).toMatch(/alpha/);
    expect(text).toMatch(/beta/);
    expect(text).toMatch(/gamma/);
    const alpha = names.findIndex((n) => n.includes('alpha'));
    const gamma = names.findIndex((n) => n.includes('gamma'));
    expect(Math.abs(alpha - gamma)).toBe(1);
  });

  it('detaches a project into a side panel, listed first among the tabs', async () => {
    // The tab bar is redrawn whenever a project's state changes, so the button
    // is found and clicked in one step inside the page.
    await session.execute(`document.querySelector('#tab-bar .tab[data-id="${ids.beta}"] button').click()`);
    await session.waitFor(() => session.execute('return document.querySelectorAll("#panels-container > *").length === 1'));
    expect(await session.execute('return document.querySelector("#panels-container .panel-name").textContent')).toContain('beta');
    const names = await tabNames(session);
    expect(names[0]).toContain('beta');
    expect(await session.execute(`return document.querySelector('#tab-bar .tab[data-id="${ids.beta}"]').classList.contains('detached')`)).toBe(true);
    const shot = await session.screenshot();
    const out = process.env.VELMO_SCREENSHOT_DIR || scratchFolder('velmo-shot-');
    writeFileSync(path.join(out, 'dashboard-with-panel.png'), shot);
    expect(shot.subarray(1, 4).toString()).toBe('PNG');
  });
});
