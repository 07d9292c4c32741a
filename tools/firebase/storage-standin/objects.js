// Object store with the metadata resource that the Storage REST API returns
// (the members the web SDK reads, including the download token). Objects live
// in memory; with a folder, every change is also written there at once (so a
// killed process loses nothing) and the folder's objects are loaded at start.
import { createHash, randomUUID } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

const WRITABLE_FIELDS = ['cacheControl', 'contentDisposition', 'contentEncoding', 'contentLanguage', 'metadata'];

function objectKey(bucket, path) {
  return `${bucket}\n${path}`;
}

// One object as two files named by the hash of its key: the bytes, under the
// generation too, and the rest as JSON, written last. A new generation's bytes
// never take the place of the old ones, so whenever the process ends the record
// names whole bytes of its own generation: the old object or the new one.
function createFolderMirror(folder) {
  mkdirSync(folder, { recursive: true });
  const hashOf = (key) => createHash('sha256').update(key).digest('hex');
  const recordFile = (key) => join(folder, `${hashOf(key)}.json`);
  const dataFile = (key, generation) => join(folder, `${hashOf(key)}.${generation}.data`);
  const writeWhole = (file, content) => {
    writeFileSync(`${file}.part`, content);
    renameSync(`${file}.part`, file);
  };
  const readObject = (name) => {
    const record = JSON.parse(readFileSync(join(folder, name), 'utf8'));
    const key = objectKey(record.bucket, record.path);
    return [key, { ...record, data: readFileSync(dataFile(key, record.generation)) }];
  };
  return {
    // Objects whose files cannot be read are left out, so one damaged object
    // does not keep the rest from loading; files that no record names go.
    load() {
      const loaded = new Map();
      const kept = new Set();
      for (const name of readdirSync(folder).filter((n) => n.endsWith('.json'))) {
        try {
          const [key, stored] = readObject(name);
          loaded.set(key, stored);
          kept.add(name).add(basename(dataFile(key, stored.generation)));
        } catch (error) {
          console.error(`[storage] leaving out the unreadable object ${name}: ${error.message}`);
          kept.add(name);
        }
      }
      for (const name of readdirSync(folder)) {
        if (!kept.has(name)) rmSync(join(folder, name), { force: true, recursive: true });
      }
      return loaded;
    },
    save(key, stored, previous) {
      const { data, ...record } = stored;
      writeWhole(dataFile(key, stored.generation), data);
      writeWhole(recordFile(key), JSON.stringify(record));
      if (previous) rmSync(dataFile(key, previous.generation), { force: true });
    },
    remove(key, stored) {
      rmSync(recordFile(key), { force: true });
      if (stored) rmSync(dataFile(key, stored.generation), { force: true });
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
    mirror?.save(key, stored, objects.get(key));
    objects.set(key, stored);
    return stored;
  }

  function remove(bucket, path) {
    const key = objectKey(bucket, path);
    mirror?.remove(key, objects.get(key));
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
