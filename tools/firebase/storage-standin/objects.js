// In-memory object store with the metadata resource that the Storage REST API
// returns (the members the web SDK reads, including the download token).
import { createHash, randomUUID } from 'node:crypto';

const WRITABLE_FIELDS = ['cacheControl', 'contentDisposition', 'contentEncoding', 'contentLanguage', 'metadata'];

function objectKey(bucket, path) {
  return `${bucket}\n${path}`;
}

export function createObjectStore() {
  const objects = new Map();
  let generation = Date.now() * 1000;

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
    objects.set(objectKey(bucket, path), stored);
    return stored;
  }

  return {
    put,
    get: (bucket, path) => objects.get(objectKey(bucket, path)) ?? null,
    remove: (bucket, path) => objects.delete(objectKey(bucket, path)),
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
