// The page's update flow with a fake update plug-in: checks, the banner and
// the About offer, the install's progress and its failure.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules, flush } from '../account/test-support.js';

const { logLines } = vi.hoisted(() => ({ logLines: [] }));
vi.mock('../conversation/render.js', () => ({ appendSystemLog: (text) => logLines.push(text) }));

let page;
let bridge;
let checkAnswer;
let installAnswer;

const byId = (id) => document.getElementById(id);
// The About section's answer line under the check button, or null while it is hidden.
const aboutLine = () => {
  const line = byId('settings-update-outcome');
  return line.hidden ? null : { text: line.textContent, failed: line.classList.contains('failed') };
};
const buttonTexts = () => [byId('update-banner-action').textContent, byId('settings-update-action').textContent];

beforeEach(async () => {
  logLines.length = 0;
  checkAnswer = () => null;
  installAnswer = () => null;
  bridge = installFakeBridge({
    commands: {
      'plugin:app|version': () => '1.0.63',
      'plugin:updater|check': () => checkAnswer(),
      'plugin:updater|download_and_install': () => installAnswer(),
      'plugin:process|restart': () => null,
    },
  });
  page = await loadAccountModules({ updates: '../usage/updates.js' });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => bridge.uninstall());

describe('checkForUpdate', () => {
  it('logs what a manual check found and keeps silent checks out of the log', async () => {
    const cases = [
      { answer: () => null, silent: false, log: ['Checking for updates...', "You're on the latest version."] },
      { answer: () => { throw 'Download of https://velmo.app/updates/latest.json failed: Could not resolve host'; }, silent: false,
        log: ['Checking for updates...', 'Update failed: Download of https://velmo.app/updates/latest.json failed: Could not resolve host'] },
      { answer: () => { throw 'offline'; }, silent: true, log: [] },
      { answer: () => null, silent: true, log: [] },
    ];
    for (const { answer, silent, log } of cases) {
      logLines.length = 0;
      checkAnswer = answer;
      await page.updates.checkForUpdate(silent);
      expect(logLines).toEqual(log);
      expect(byId('update-banner').style.display).toBe('none');
    }
  });

  it('answers a check asked for beside its button, and leaves the line alone for a silent one', async () => {
    const cases = [
      { answer: () => null, silent: false, line: { text: "You're on the latest version.", failed: false } },
      { answer: () => { throw new Error('\nevaluation error at L27:31\nfalse for list'); }, silent: false,
        line: { text: 'Update failed: evaluation error at L27:31', failed: true } },
      { answer: () => { throw 'offline'; }, silent: true, line: { text: 'Update failed: evaluation error at L27:31', failed: true } },
      { answer: () => ({ id: 7, version: '1.0.64' }), silent: true, line: null },
    ];
    expect(aboutLine()).toBeNull();
    for (const { answer, silent, line } of cases) {
      checkAnswer = answer;
      await page.updates.checkForUpdate(silent);
      expect(aboutLine()).toEqual(line);
    }
  });

  it('redraws the offer and its buttons in a new language, also after the install failed', async () => {
    const { setLanguage } = await import('../i18n/index.js');
    checkAnswer = () => ({ id: 7, version: '1.0.64' });
    await page.updates.checkForUpdate(true);
    setLanguage('zh');
    const offerTexts = () => [byId('update-banner-text').textContent, byId('settings-update-text').textContent];
    expect([...offerTexts(), ...buttonTexts()]).toEqual(['新版本 1.0.64 可用！', '新版本 1.0.64 可用！', '更新', '更新']);
    installAnswer = () => { throw 'refused'; };
    byId('update-banner-action').click();
    await flush();
    setLanguage('ja');
    expect(buttonTexts()).toEqual(['アップデートに失敗しました', 'アップデートに失敗しました']);
    expect(aboutLine()).toEqual({ text: 'アップデートに失敗しました: refused', failed: true });
    setLanguage('en');
  });

  it('shows an offer in the banner and the About section, again after a dismissal', async () => {
    checkAnswer = () => ({ id: 7, version: '1.0.64' });
    await page.updates.checkForUpdate(true);
    expect(byId('update-banner').style.display).toBe('flex');
    expect(byId('update-banner-text').textContent).toBe('New version 1.0.64 is available!');
    expect(byId('settings-update-text').textContent).toBe('New version 1.0.64 is available!');
    expect(byId('settings-update-available').style.display).toBe('flex');
    expect(buttonTexts()).toEqual(['Update', 'Update']);
    byId('update-banner-dismiss').click();
    expect(byId('update-banner').style.display).toBe('none');
    await page.updates.checkForUpdate(true);
    expect(byId('update-banner').style.display).toBe('flex');
  });
});

describe('install step', () => {
  const offerAndClick = async (buttonId = 'update-banner-action') => {
    checkAnswer = () => ({ id: 7, version: '1.0.64' });
    await page.updates.checkForUpdate(true);
    byId(buttonId).click();
    await flush();
  };

  // After each event of the download: the bar's width and the banner button's text.
  const recordEachEvent = (events) => {
    const seen = [];
      bridge.uninstall();
    bridge = installFakeBridge({
      commands: {
        'plugin:updater|check': () => ({ id: 7, version: '1.0.64' }),
        'plugin:updater|download_and_install': ({ onEvent }) => {
          for (const event of events) {
            onEvent.onmessage(event);
            seen.push([byId('update-progress-bar').style.width, byId('update-banner-action').textContent]);
          }
          return null;
        },
        'plugin:process|restart': () => null,
      },
    });
    return seen;
  };

  it('shows the percentage of each piece, then the restart that relaunches', async () => {
    const seen = recordEachEvent([
      { event: 'started', data: { content_length: 1000 } },
      ...[333, 333, 334].map((chunk_length) => ({ event: 'progress', data: { chunk_length } })),
      { event: 'finished' },
    ]);
    await offerAndClick();
    expect(seen).toEqual([
      ['0%', 'Downloading update...'],
      ['33%', 'Downloading update... 33%'],
      ['67%', 'Downloading update... 67%'],
      ['100%', 'Downloading update... 100%'],
      ['100%', 'Restart to finish update'],
    ]);
    expect(buttonTexts()).toEqual(['Restart to finish update', 'Restart to finish update']);
    expect(byId('update-banner-action').disabled).toBe(false);
    expect(bridge.argsOf('plugin:updater|download_and_install')[0].id).toBe(7);
    byId('settings-update-action').click();
    await flush();
    expect(bridge.argsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('keeps the bar at zero without a length until the finish', async () => {
    const seen = recordEachEvent([
      { event: 'started', data: { content_length: null } },
      { event: 'progress', data: { chunk_length: 500 } },
      { event: 'finished' },
    ]);
    await offerAndClick();
    expect(seen).toEqual([
      ['0%', 'Downloading update...'], ['0%', 'Downloading update...'], ['100%', 'Restart to finish update'],
    ]);
  });

  it('reports a refused package on both buttons and in the log, and lets a click try again', async () => {
    installAnswer = () => { throw 'Update refused: Update signature does not match the package'; };
    await offerAndClick('settings-update-action');
    expect(buttonTexts()).toEqual(['Update failed', 'Update failed']);
    expect(byId('settings-update-action').disabled).toBe(false);
    expect(logLines).toEqual(['Update failed: Update refused: Update signature does not match the package']);
    expect(aboutLine()).toEqual({ text: 'Update failed: Update refused: Update signature does not match the package', failed: true });
    byId('update-banner-action').click();
    await flush();
    expect(bridge.argsOf('plugin:updater|download_and_install')).toHaveLength(2);
  });
});

it('shows the running version in the About section', async () => {
  await page.updates.showAppVersion();
  expect(byId('settings-version').textContent).toBe('v1.0.63');
});
