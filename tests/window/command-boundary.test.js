// The command boundary in the real window, seen from script that does not go
// through the host script's invoke: malformed and hostile calls get a refusal
// (or, past what the web view can copy, no answer) and the program keeps
// answering; a page that is not the app's own is refused every command.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WindowSession } from './harness.js';

const DEEP = (depth) => `(() => { const deep = []; let d = deep; for (let i = 0; i < ${depth}; i++) { const n = []; d.push(n); d = n; } return deep; })()`;
const post = (message) => `return await window.webkit.messageHandlers.velmoInvoke.postMessage(${message})`;

describe('the command boundary', () => {
  const session = new WindowSession();

  beforeAll(() => session.start());
  afterAll(() => session.stop());

  it.each([
    ['a name with a lone surrogate', 'return await window.velmoHost.core.invoke("\\ud800run", {})', 'Command \ufffdrun not found'],
    ['a raw byte body', 'return await window.velmoHost.core.invoke("write_temp_file", new Uint8Array([1, 2]))',
      'command write_temp_file expected a value for key fileName but the IPC call used a bytes payload'],
    ['a message that is no call', post('42'), 'Command  not found'],
    ['a name and body that are not text', post(`{ command: ${DEEP(1000)}, body: ${DEEP(1000)} }`), 'Command  not found'],
    ['a body nested 100,000 deep', post('{ command: "run_claude", body: `{"onEvent":${"[".repeat(100000)}${"]".repeat(100000)}}` }'),
      'invalid args for command `run_claude`: nested deeper than 512 levels'],
    ['a body that is not JSON', post('{ command: "get_or_create_desktop_id", body: "{fallbackId:" }'),
      'invalid args `fallbackId` for command `get_or_create_desktop_id`: command get_or_create_desktop_id missing required key fallbackId'],
  ])('refuses %s', async (_, body, error) => {
    expect(await session.evaluate(body)).toEqual({ ok: false, error });
  });

  it('keeps answering after a message nested too deep for the web view to pass on', async () => {
    await session.execute(`window.webkit.messageHandlers.velmoInvoke.postMessage(${DEEP(100000)}).catch(() => {}); return true;`);
    expect(await session.evaluate('return await window.velmoHost.app.getVersion()')).toEqual({ ok: true, value: '1.0.63' });
  });

  it('refuses every command to a page from another origin, also through a direct message', async () => {
    await session.session('POST', '/url', { url: 'data:text/html,<title>elsewhere</title>' });
    await session.waitFor(async () => (await session.title()) === 'elsewhere');
    for (const [body, command] of [
      ['return await window.velmoHost.core.invoke("get_system_info", {})', 'get_system_info'],
      ['return await window.velmoHost.app.getVersion()', 'plugin:app|version'],
      [post('{ command: "stop_claude", body: "{\\"projectId\\":\\"x\\"}" }'), 'stop_claude'],
    ]) {
      expect(await session.evaluate(body)).toEqual({ ok: false, error: `Command ${command} not allowed by ACL` });
    }
  });
});
