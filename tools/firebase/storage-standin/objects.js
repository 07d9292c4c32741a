// Object store with the metadata resource that the Storage REST API returns
// (the members the web SDK reads, including the download token). Objects live
// in memory; with a folder, every change is also written there at once (so a
// killed process loses nothing) and the folder's objects are loaded at start.
import { createHash, randomUUID } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const WRITABLE_FIELDS = ['cacheControl', 'contentDisposition', 'contentEncoding', 'contentLanguage', 'metadata'];

function objectKey(bucket, path) {
  return `${bucket}\n${path}`;
}

// One object as two files named by the hash of its key: the bytes, and the
// rest as JSON, written last, so that a record names only bytes that are whole.
function createFolderMirror(folder) {
  mkdirSync(folder, { recursive: true });
  const fileOf = (key, kind) => join(folder, `${createHash('sha256').update(key).digest('hex')}.${kind}`);
  const writeWhole = (file, content) => {
    writeFileSync(`${file}.part`, content);
    renameSync(`${file}.part`, file);
  };
  return {
    load() {
      const loaded = new Map();
      for (const name of readdirSync(folder).filter((n) => n.endsWith('.json'))) {
        const record = JSON.parse(readFileSync(join(folder, name), 'utf8'));
        const key = objectKey(record.bucket, record.path);
        loaded.set(key, { ...record, data: readFileSync(fileOf(key, 'data')) });
      }
      return loaded;
    },
    save(key, stored) {
      const { data, ...record } = stored;
      writeWhole(fileOf(key, 'data'), data);
      writeWhole(fileOf(key, 'json'), JSON.stringify(record));
    },
    remove(key) {
      rmSync(fileOf(key, 'json'), { force: true });
      rmSync(fileOf(key, 'data'), { force: true });
    },
  };
}

export function createObjectStore({ folder = null } = {}) {
  const mirror = folder ? createFolderMirror(folder) : null;
  const objects = mirror ? mirror.load() : new Map();
  let generation = Math.max(Date.now() * 1000, ...[...objects.values()].map((o) => Number(o.generation)));

  function put(bucket, path, data, metadata = {}) {
    const now = new Date().toISOString();
    generation += 1;
    const stored = {
      bucket,
      path,
      data,
      contentType: metadata.contentType || 'application/octet-stream',
      generation: String(generation),
      timeCreated: now,
      updated: now,
      md5Hash: createHash('md5').update(data).digest('base64'),
      downloadTokens: randomUUID(),
      writable: Object.fromEntries(WRITABLE_FIELDS.filter((f) => metadata[f] !== undefined).map((f) => [f, metadata[f]])),
    };
    const key = objectKey(bucket, path);
    mirror?.save(key, stored);
    objects.set(key, stored);
    return stored;
  }

  function remove(bucket, path) {
    const key = objectKey(bucket, path);
    mirror?.remove(key);
    return objects.delete(key);
  }

  return {
    put,
    get: (bucket, path) => objects.get(objectKey(bucket, path)) ?? null,
    remove,
  };
}

export function hasDownloadToken(stored, token) {
  return Boolean(token) && stored.downloadTokens.split(',').includes(token);
}

export function toResource(stored) {
  return {
    name: stored.path,
    bucket: stored.bucket,
    generation: stored.generation,
    metageneration: '1',
    contentType: stored.contentType,
    timeCreated: stored.timeCreated,
    updated: stored.updated,
    storageClass: 'STANDARD',
    size: String(stored.data.length),
    md5Hash: stored.md5Hash,
    contentEncoding: 'identity',
    contentDisposition: `inline; filename*=utf-8''${encodeURIComponent(stored.path.split('/').pop())}`,
    ...stored.writable,
    downloadTokens: stored.downloadTokens,
  };
}
