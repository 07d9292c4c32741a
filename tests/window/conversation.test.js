// The conversation view in the real window: the user's projects as tabs
// (detached first, docked grouped by folder), a side panel, a screenshot
// of the dashboard for a look at the palette and proportions, and the code
// of a long history coloured as it is scrolled into view.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Timestamp, collection, doc, writeBatch } from 'firebase/firestore/lite';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithClaude, phoneWithVerifiedAccount, scratchFolder, signInDesktop, writeExecutable,
} from './desktop-support.js';

// A Claude Code that is installed and signed in, and never run.
function homeSignedInToClaude() {
  const home = homeWithClaude((file) => writeExecutable(file, '#!/bin/sh\necho "2.0.0 (Claude Code)"\n'));
  mkdirSync(path.join(home, '.claude'), { recursive: true });
  writeFileSync(path.join(home, '.claude/.credentials.json'), JSON.stringify({ claudeAiOauth: { accessToken: 't' } }));
  return home;
}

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
    await session.start({ home: homeSignedInToClaude() });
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

describe('a long history in the window', () => {
  const session = new WindowSession();
  const ANSWERS = 30;
  let projectId;

  const answer = (n) => `Answer ${n}: the change below keeps the request queue in order.\n\n`
    + `\`\`\`js\nexport function step${n}(queue) {\n  const next = queue.shift();\n  return next ?? null;\n}\n\`\`\`\n\nDone.`;
  const codeOf = (n) => `export function step${n}(queue) {\n  const next = queue.shift();\n  return next ?? null;\n}\n`;
  // The text of the code block of answer n and whether it is coloured.
  const codeBlock = (n) => session.execute(`
    const code = document.querySelectorAll('#conv-' + arguments[0] + ' pre > code')[arguments[1]];
    return code && { text: code.textContent, coloured: code.querySelector('.hljs-keyword') !== null };`, projectId, n);

  beforeAll(async () => {
    const { phone, email, password } = await phoneWithVerifiedAccount();
    projectId = await createProject(phone, 'history', scratchFolder('velmo-history-'));
    const batch = writeBatch(phone.db);
    for (let n = 0; n < ANSWERS; n += 1) {
      batch.set(doc(collection(phone.db, 'projects', projectId, 'messages')), {
        role: 'assistant', type: 'text', text: answer(n), time: new Timestamp(1_000_000 + n, 0),
      });
    }
    await batch.commit();
    await session.start({ home: homeSignedInToClaude() });
    await signInDesktop(session, { email, password }, ['history']);
  });
  afterAll(() => session.stop());

  it('colours the code of every answer, the oldest as the newest, with its text intact', async () => {
    for (const n of [ANSWERS - 1, 0]) {
      const block = await session.waitFor(async () => {
        const found = await codeBlock(n);
        return found?.coloured ? found : null;
      });
      expect(block.text).toBe(codeOf(n));
    }
  });
});
