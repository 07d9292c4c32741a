// @vitest-environment node
// The page's host script in isolation: a fake message handler plays the native side,
// which streams a channel's events before it answers the call that carried
// it. Channels must not outlive their calls.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import v8 from 'node:v8';
import vm from 'node:vm';
import { describe, expect, it } from 'vitest';

v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');
const HOST_SCRIPT = readFileSync(new URL('../../../native/framework/host_script.js', import.meta.url), 'utf8');
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// A page with the host script; each call streams two events on every channel
// it carries, then answers (or refuses when the command is "refuse"; the
// command "held" answers once `held` has settled; "read_file_bytes" answers
// with the bytes that `answerBytes` keeps; "write_temp_file" with what
// `sentBytes` makes of its arguments).
function pageWithHost(held = Promise.resolve(), answerBytes = null, sentBytes = null) {
  const page = vm.createContext({ console, Blob, crypto, fetch: answerBytes?.fetch ?? sentBytes?.fetch });
  page.window = page;
  // As the web view does, a refusal rejects with an error whose message is the text.
  const postMessage = async ({ command, body }) => {
    if (command === 'read_file_bytes') return { bytes: answerBytes.path, pieces: answerBytes.pieces };
    if (command === 'write_temp_file') return JSON.stringify(sentBytes.call(JSON.parse(body)));
    const ids = Object.values(JSON.parse(body))
      .filter((value) => typeof value === 'string' && value.startsWith('__CHANNEL__:'))
      .map((value) => Number(value.slice('__CHANNEL__:'.length)));
    for (const id of ids) page.velmoHost.__deliverBatch(JSON.stringify([[id, [{ n: 1 }, { n: 2 }]]]));
    await null;
    if (command === 'held') await held;
    if (command === 'refuse') throw new Error('refused');
    return '"done"';
  };
  page.webkit = { messageHandlers: { velmoInvoke: { postMessage } } };
  vm.runInContext(HOST_SCRIPT, page);
  return page.velmoHost;
}

// Runs one call with a fresh channel that nothing else keeps; gives a weak
// reference to the channel and the events it received.
async function callWithChannel(host, command) {
  const received = [];
  const channel = new host.core.Channel((event) => received.push(event.n));
  const settled = await host.core.invoke(command, { onEvent: channel }).catch((error) => `rejected: ${error}`);
  return { ref: new WeakRef(channel), received, settled };
}

async function liveAfterGarbageCollection(refs) {
  await nextTurn();
  collectGarbage();
  return refs.filter((ref) => ref.deref() !== undefined).length;
}

describe('channels of the host script', () => {
  for (const { command, settled } of [
    { command: 'run_claude', settled: 'done' },
    { command: 'refuse', settled: 'rejected: refused' },
  ]) {
    it(`are released after 1,000 calls that ${settled === 'done' ? 'answered' : 'were refused'}, each having had its events`, async () => {
      const host = pageWithHost();
      const refs = [];
      for (let run = 0; run < 1000; run += 1) {
        const outcome = await callWithChannel(host, command);
        expect(outcome.received).toEqual([1, 2]);
        expect(outcome.settled).toBe(settled);
        refs.push(outcome.ref);
      }
      expect(await liveAfterGarbageCollection(refs)).toBe(0);
    }, 30_000);
  }

  it('keep a channel carried by two calls until the later one answers, and take it again when carried anew', async () => {
    let answerHeld;
    const host = pageWithHost(new Promise((resolve) => { answerHeld = resolve; }));
    const received = [];
    const channel = new host.core.Channel((event) => received.push(event.n));
    const held = host.core.invoke('held', { onEvent: channel });
    await host.core.invoke('quick', { onEvent: channel });
    host.__deliverBatch(JSON.stringify([[channel.id, [{ n: 3 }]]]));  // the held call is still open
    answerHeld();
    await held;
    host.__deliverBatch(JSON.stringify([[channel.id, [{ n: 4 }]]]));  // no call open: dropped
    await host.core.invoke('again', { onEvent: channel });
    expect(received).toEqual([1, 2, 1, 2, 3, 1, 2]);
  });
});

// The native side's keeping of one binary answer of three pieces: it hands them over in order, and
// any other request under its path drops what is left. The fetch of piece 1 ends as `failure` says.
function keptAnswerBytes(failure) {
  const kept = { path: '/.answer-bytes/1', pieces: 3, held: true, requested: [] };
  let next = 0;
  kept.fetch = async (url) => {
    kept.requested.push(url);
    if (!kept.held || url !== `${kept.path}/${next}`) {
      kept.held = false;
      return new Response(null, { status: 404 });
    }
    if (next === 1 && failure === 'refused') return new Response(null, { status: 500 });
    if (next === 1 && failure === 'lost') throw new TypeError('Load failed');
    next += 1;
    kept.held = next < kept.pieces;
    if (next === 2 && failure === 'unread') return { ok: true, blob: () => Promise.reject(new TypeError('Load failed')) };
    return new Response(new Uint8Array([next]));
  };
  return kept;
}

describe('binary answers of the host script', () => {
  it('gather every piece in order into one Blob', async () => {
    const kept = keptAnswerBytes(null);
    const blob = await pageWithHost(undefined, kept).core.invoke('read_file_bytes', { path: '/p' });
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2, 3]);
    expect(kept.requested).toEqual(['/.answer-bytes/1/0', '/.answer-bytes/1/1', '/.answer-bytes/1/2']);
    expect(kept.held).toBe(false);
  });

  it.each([
    ['answered with a failure', 'refused', 'The answer\'s bytes could not be fetched (500)'],
    ['lost on its way', 'lost', 'TypeError: Load failed'],
    ['whose body cannot be read', 'unread', 'TypeError: Load failed'],
  ])('leave nothing held on the native side after a piece %s', async (_, failure, error) => {
    const kept = keptAnswerBytes(failure);
    const settled = await pageWithHost(undefined, kept).core.invoke('read_file_bytes', { path: '/p' })
      .then(() => 'resolved', (thrown) => String(thrown));
    expect(settled).toBe(error);
    expect(kept.requested.slice(0, 2)).toEqual(['/.answer-bytes/1/0', '/.answer-bytes/1/1']);
    expect(kept.held).toBe(false);
  });
});

const MiB = 1024 * 1024;

// The native side's receiving of the bytes a call sends ahead of it: it keeps each id's pieces as
// they come, hands them to the call that names them, and drops them at any other request. The
// PUT of piece 1 ends as `failure` says.
function nativeReceivingBytes(failure) {
  const native = { requests: [], kept: new Map(), calls: [] };
  native.fetch = async (url, { method = 'GET', body } = {}) => {
    const [id, size, index] = url.slice('/.call-bytes/'.length).split('/');
    native.requests.push({ method, size: Number(size), index, length: body?.byteLength });
    if (method !== 'PUT') {
      native.kept.delete(id);
      return new Response(null, { status: 404 });
    }
    if (index === '1' && failure === 'refused') return new Response('The bytes sent with a call may be at most 1 GiB', { status: 400 });
    if (index === '1' && failure === 'lost') throw new TypeError('Load failed');
    native.kept.set(id, Buffer.concat([native.kept.get(id) ?? Buffer.alloc(0), Buffer.from(body)]));
    return new Response(null, { status: 200 });
  };
  native.call = (args) => {
    const id = args.data.slice('__BYTES__:'.length);
    native.calls.push({ ...args, data: native.kept.get(id) });
    native.kept.delete(id);
    return '/tmp/velmo-0/photo.jpg';
  };
  return native;
}

describe('byte arguments of the host script', () => {
  it('go ahead of the call in pieces of 4 MiB, in order, and the call gets their bytes by name', async () => {
    const bytes = randomBytes(9 * MiB);
    const native = nativeReceivingBytes(null);
    const path = await pageWithHost(undefined, null, native).core.invoke('write_temp_file', { fileName: 'photo.jpg', data: bytes });
    expect(path).toBe('/tmp/velmo-0/photo.jpg');
    expect(native.requests.map(({ method, size, index, length }) => [method, size, index, length])).toEqual([
      ['PUT', 9 * MiB, '0', 4 * MiB], ['PUT', 9 * MiB, '1', 4 * MiB], ['PUT', 9 * MiB, '2', MiB], ['GET', 9 * MiB, 'drop', undefined],
    ]);
    expect(native.calls).toHaveLength(1);
    expect(native.calls[0].fileName).toBe('photo.jpg');
    expect(native.calls[0].data.equals(bytes)).toBe(true);
  });

  it('of no bytes go as one empty piece', async () => {
    const native = nativeReceivingBytes(null);
    await pageWithHost(undefined, null, native).core.invoke('write_temp_file', { fileName: 'empty.txt', data: new Uint8Array(0) });
    expect(native.requests.map(({ method, index, length }) => [method, index, length])).toEqual([['PUT', '0', 0], ['GET', 'drop', undefined]]);
    expect(native.calls[0].data.length).toBe(0);
  });

  it.each([
    ['refused', 'The bytes sent with a call may be at most 1 GiB'],
    ['lost', 'The bytes could not be sent: Load failed'],
  ])('make no call and leave nothing held on the native side after a piece %s', async (failure, error) => {
    const native = nativeReceivingBytes(failure);
    const settled = await pageWithHost(undefined, null, native).core.invoke('write_temp_file', { fileName: 'a', data: new Uint8Array(5 * MiB) })
      .then(() => 'resolved', (thrown) => String(thrown));
    expect(settled).toBe(error);
    expect(native.calls).toEqual([]);
    expect(native.requests.map(({ method, index }) => [method, index])).toEqual([['PUT', '0'], ['PUT', '1'], ['GET', 'drop']]);
    expect(native.kept.size).toBe(0);
  });
});
