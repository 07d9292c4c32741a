// Desktop notifications of the real program: a run that ends while the window
// is hidden to the tray shows the page's "Task completed" notification through
// the desktop's notification service (a stand-in on the program's private
// session bus); with the work-complete setting off, none.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { disconnectPhone, readMessages, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import { startPrivateBus, startTrayHost } from './tray-bus.js';
import { buildWindowTool, requestClose, windowState } from './x-window.js';
import {
  createProject, homeWithScriptedClaude, phoneWithVerifiedAccount, pollConversation, scratchFolder, signInDesktop,
} from './desktop-support.js';

const FAKE_NOTIFICATIONS = new URL('./tools/fake_notifications.py', import.meta.url).pathname;
const PROJECT_NAME = 'Notified project';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const out = (object) => `out ${JSON.stringify(object).replaceAll('\\', '\\\\')}`;

// The notification service's stand-in; `shown` holds what it was asked to show.
function startNotificationService(address) {
  const service = spawn('/usr/bin/python3', [FAKE_NOTIFICATIONS, address],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const shown = [];
  let buffered = '';
  const ready = new Promise((resolve, reject) => {
    service.stdout.on('data', (chunk) => {
      buffered += chunk;
      const lines = buffered.split('\n');
      buffered = lines.pop();
      for (const line of lines) {
        if (line === 'ready') resolve();
        else if (line) shown.push(JSON.parse(line));
      }
    });
    service.on('exit', (code) => reject(new Error(`the notification service stand-in ended with ${code}`)));
  });
  return { ready, shown, stop: () => service.kill('SIGTERM') };
}

describe('the notification at the end of a run in a hidden window', () => {
  const session = new WindowSession();
  let bus;
  let trayHost;
  let service;
  let tool;
  let account;
  let projectId;

  beforeAll(async () => {
    tool = buildWindowTool();
    account = await phoneWithVerifiedAccount();
    const folder = scratchFolder('velmo-notify-');
    mkdirSync(path.join(folder, '.scripts'));
    writeFileSync(path.join(folder, '.scripts/finish'), [
      out({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: 'sess-notify' }),
      out({ type: 'result', is_error: false, result: 'finished' }),
    ].join('\n'));
    projectId = await createProject(account.phone, PROJECT_NAME, folder);
    bus = await startPrivateBus();
    // With a tray to come back from, a close hides the window.
    trayHost = await startTrayHost(bus);
    service = startNotificationService(bus.address);
    await service.ready;
    const home = homeWithScriptedClaude();
    await session.start({
      home, extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1', ANTHROPIC_API_KEY: 'sk-ant-test-key' },
    });
    await signInDesktop(session, account, [PROJECT_NAME]);
  }, 180_000);

  afterAll(async () => {
    await session.stop();
    service?.stop();
    trayHost?.stop();
    bus?.stop();
    if (account) await disconnectPhone(account.phone);
  });

  // Sends the request and waits until its answer is stored.
  async function runToTheEnd() {
    const answers = (messages) => messages.filter((message) => message.role === 'assistant').length;
    const before = answers(await readMessages(account.phone, projectId));
    await sendMessage(account.phone, projectId, 'finish');
    await pollConversation(account.phone, projectId, (messages) => (answers(messages) > before ? true : undefined));
  }

  it('has notifications granted to the page from the start', async () => {
    expect(await session.execute('return Notification.permission')).toBe('granted');
  });

  it('shows one notification with the task-completed text when a run ends while the window is hidden', async () => {
    requestClose(session, tool);
    await session.waitFor(() => windowState(session, tool).startsWith('unmapped'));
    await session.waitFor(async () => (await session.execute('return document.visibilityState')) === 'hidden');

    await runToTheEnd();
    await session.waitFor(() => service.shown.length > 0);
    await sleep(1000);
    expect(service.shown).toEqual([expect.objectContaining({ summary: 'velmo', body: `Task completed: ${PROJECT_NAME}` })]);
  });

  it('shows none with the work-complete setting switched off', async () => {
    await session.execute(`
      const toggle = document.getElementById('settings-notify-complete');
      toggle.checked = false;
      toggle.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`);
    const before = service.shown.length;
    await runToTheEnd();
    await sleep(2000);
    expect(service.shown).toHaveLength(before);
  });
});
