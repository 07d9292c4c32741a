// The command boundary in the real window, seen from script that does not go
// through the host script's invoke: malformed and hostile calls get a refusal
// (or, past what the web view can copy, no answer) and the program keeps
// answering; a page that is not the app's own never gets into the window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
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

  // A binary answer's reply names where its bytes wait, in pieces, through the app origin; they are
  // handed over once, and a request for anything but the next piece drops them (a read that failed
  // asks so). That a replaced page takes its bytes along is a native unit's check.
  it('hands a binary answer\'s bytes over once, and drops them at a request for anything but the next piece', async () => {
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'velmo-answer-bytes-')), 'app.apk');
    writeFileSync(file, Buffer.from([0x50, 0x4b, 0, 255]));
    const read = async () => (await session.evaluate(
      post('{ command: "read_file_bytes", body: JSON.stringify({ path: arguments[0] }) }'), file)).value;
    const fetchPiece = (where, piece) => session.evaluate(
      'const response = await fetch(arguments[0]); return response.ok ? [...new Uint8Array(await response.arrayBuffer())] : response.status;',
      `${where.bytes}/${piece}`);
    const fetched = await read();
    const dropped = await read();
    expect(fetched.pieces).toBe(1);
    expect(await fetchPiece(fetched, 0)).toEqual({ ok: true, value: [0x50, 0x4b, 0, 255] });
    expect(await fetchPiece(fetched, 0)).toEqual({ ok: true, value: 404 });
    expect(await fetchPiece(dropped, 'drop')).toEqual({ ok: true, value: 404 });
    expect(await fetchPiece(dropped, 0)).toEqual({ ok: true, value: 404 });
    expect(await session.evaluate('return await window.velmoHost.core.invoke("read_file_bytes", { path: arguments[0] }).then((blob) => blob.size)', file))
      .toEqual({ ok: true, value: 4 });
  });

  // The window loads nothing but the app, so a page of another origin never gets to call; the
  // origin check of every call stays behind that guard.
  it('never loads a page from another origin, and keeps answering', async () => {
    await session.session('POST', '/timeouts', { pageLoad: 5000 });
    await session.session('POST', '/url', { url: 'data:text/html,<title>elsewhere</title>' }).catch(() => {});
    expect(await session.evaluate('return await window.velmoHost.app.getVersion()')).toEqual({ ok: true, value: '1.0.63' });
    expect(await session.session('GET', '/url')).toMatch(/^velmo:\/\/localhost\//);
    expect(await session.title()).not.toBe('elsewhere');
  });
});
