// The Storage stand-in's folder of objects: whenever the process ends, what it
// finds at the next start is a whole object, old or new, never a mixture.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createObjectStore } from '../../tools/firebase/storage-standin/objects.js';

const folders = [];
function scratchFolder() {
  const folder = mkdtempSync(path.join(tmpdir(), 'velmo-storage-'));
  folders.push(folder);
  return folder;
}

afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
  vi.restoreAllMocks();
});

const seen = (stored) => stored && { bytes: stored.data.toString(), type: stored.contentType };

describe('the Storage stand-in keeps its objects in a folder', () => {
  it('finds the old object whole when an overwrite ends before its record is written', () => {
    const folder = scratchFolder();
    const store = createObjectStore({ folder });
    store.put('b', 'a/file.txt', Buffer.from('old bytes'), { contentType: 'text/plain' });
    // Every record file name is taken by a folder, so the record of the next write fails.
    for (const name of readdirSync(folder).filter((n) => n.endsWith('.json'))) mkdirSync(path.join(folder, `${name}.part`));
    expect(() => store.put('b', 'a/file.txt', Buffer.from('new'), { contentType: 'image/png' })).toThrow();

    const restarted = createObjectStore({ folder });
    expect(seen(restarted.get('b', 'a/file.txt'))).toEqual({ bytes: 'old bytes', type: 'text/plain' });
  });

  it('keeps what was written, overwritten and removed across starts, and only those files', () => {
    const folder = scratchFolder();
    const store = createObjectStore({ folder });
    store.put('b', 'kept', Buffer.from('one'));
    store.put('b', 'kept', Buffer.from('two'), { contentType: 'text/plain' });
    store.put('b', 'gone', Buffer.from('three'));
    store.remove('b', 'gone');

    const restarted = createObjectStore({ folder });
    expect(seen(restarted.get('b', 'kept'))).toEqual({ bytes: 'two', type: 'text/plain' });
    expect(restarted.get('b', 'gone')).toBeNull();
    // One record and its bytes.
    expect(readdirSync(folder).map((n) => path.extname(n)).sort()).toEqual(['.data', '.json']);
  });

  it('leaves out an unreadable object, saying so, and loads the rest', () => {
    const folder = scratchFolder();
    const store = createObjectStore({ folder });
    store.put('b', 'good', Buffer.from('fine'));
    const before = readdirSync(folder);
    store.put('b', 'bytes lost', Buffer.from('x'));
    const lostData = readdirSync(folder).find((n) => n.endsWith('.data') && !before.includes(n));
    rmSync(path.join(folder, lostData));
    const damaged = `${'f'.repeat(64)}.json`;
    writeFileSync(path.join(folder, damaged), '{"bucket": "b", "pa');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});

    const restarted = createObjectStore({ folder });
    expect(seen(restarted.get('b', 'good'))).toEqual({ bytes: 'fine', type: 'application/octet-stream' });
    expect(restarted.get('b', 'bytes lost')).toBeNull();
    const texts = logged.mock.calls.map(([text]) => text);
    expect(texts).toHaveLength(2);
    expect(texts).toContainEqual(expect.stringContaining(`leaving out the unreadable object ${damaged}: `));
    expect(texts.every((text) => text.startsWith('[storage] leaving out the unreadable object '))).toBe(true);
  });
});
