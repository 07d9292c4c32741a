// Local stand-in for Cloud Storage for Firebase: the part of the Storage REST
// protocol that the web SDK uses (simple and resumable uploads, download with
// or without a download token, metadata, delete), with the owner rules of
// storage.rules and the Authentication emulator's ID tokens. Objects live in
// memory for the life of the process, or also in a folder that the next start
// reads again.
//
//   node tools/firebase/storage-standin/server.js [--port 9199] [--project demo-velmo] [--data <folder>]
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { authenticate } from './token.js';
import { mayAccess } from './rules.js';
import { createObjectStore, hasDownloadToken, toResource } from './objects.js';
import { parseMultipartUpload } from './multipart.js';

const LOOPBACK = '127.0.0.1';

// The SDK reads these upload headers, so a page on another origin must be allowed to see them.
const EXPOSED_HEADERS = 'X-Goog-Upload-URL, X-Goog-Upload-Status, X-Goog-Upload-Size-Received, Content-Type, Content-Length';

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'Authorization, Content-Type',
    'Access-Control-Expose-Headers': EXPOSED_HEADERS,
    'Access-Control-Max-Age': '3600',
  };
}

function sendJson(res, status, body, headers = {}) {
  res.writeHead(status, { ...headers, 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify(body));
}

// A body of a declared length is gathered straight into one buffer: a package of
// hundreds of megabytes then costs its size once, not again for the chunks.
function readBody(req) {
  const declared = Number(req.headers['content-length']);
  const whole = Number.isSafeInteger(declared) ? Buffer.allocUnsafe(declared) : null;
  return new Promise((resolve, reject) => {
    const chunks = [];
    let length = 0;
    req.on('data', (chunk) => {
      if (whole) chunk.copy(whole, length);
      else chunks.push(chunk);
      length += chunk.length;
    });
    req.on('end', () => resolve(whole ? whole.subarray(0, length) : Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function decodePart(part) {
  try {
    return decodeURIComponent(part);
  } catch {
    throw new HttpError(400, 'Malformed object path.');
  }
}

// "/v0/b/{bucket}/o" addresses the bucket (uploads), "/v0/b/{bucket}/o/{path}" one object.
function parseTarget(rawUrl) {
  const url = new URL(rawUrl, `http://${LOOPBACK}`);
  const match = /^\/v0\/b\/([^/]+)\/o(?:\/(.+))?$/.exec(url.pathname);
  if (!match) throw new HttpError(404, 'Not Found.');
  return {
    bucket: decodePart(match[1]),
    objectPath: match[2] === undefined ? null : decodePart(match[2]),
    query: url.searchParams,
  };
}

function requireAccess(objectPath, uid) {
  if (!mayAccess(objectPath, uid)) throw new HttpError(403, 'Permission denied.');
}

function uploadName(query) {
  const name = query.get('name');
  if (!name) throw new HttpError(400, 'Missing object name.');
  return name;
}

function createHandlers(projectId, dataFolder) {
  const store = createObjectStore({ folder: dataFolder });
  const uploads = new Map();

  function objectOrNotFound(bucket, objectPath) {
    const stored = store.get(bucket, objectPath);
    if (!stored) throw new HttpError(404, 'Not Found.');
    return stored;
  }

  async function multipartUpload(req, res, { bucket, query }, uid) {
    const name = uploadName(query);
    requireAccess(name, uid);
    const upload = parseMultipartUpload(await readBody(req), req.headers['content-type']);
    if (!upload) throw new HttpError(400, 'Malformed multipart body.');
    const contentType = upload.metadata.contentType || upload.contentType;
    sendJson(res, 200, toResource(store.put(bucket, name, upload.data, { ...upload.metadata, contentType })));
  }

  async function startResumable(req, res, { bucket, query }, uid) {
    const name = uploadName(query);
    requireAccess(name, uid);
    const body = await readBody(req);
    let metadata = {};
    if (body.length > 0) {
      try {
        metadata = JSON.parse(body.toString('utf8'));
      } catch {
        throw new HttpError(400, 'Malformed upload metadata.');
      }
    }
    const declaredLength = req.headers['x-goog-upload-header-content-length'];
    const uploadId = randomUUID();
    uploads.set(uploadId, {
      bucket,
      name,
      uid,
      metadata: { ...metadata, contentType: metadata.contentType || req.headers['x-goog-upload-header-content-type'] },
      expectedSize: declaredLength === undefined ? null : Number(declaredLength),
      chunks: [],
      received: 0,
    });
    const uploadUrl = `http://${req.headers.host}/v0/b/${encodeURIComponent(bucket)}/o?name=${encodeURIComponent(name)}` +
      `&upload_id=${uploadId}&upload_protocol=resumable`;
    sendJson(res, 200, {}, { 'X-Goog-Upload-URL': uploadUrl, 'X-Goog-Upload-Status': 'active' });
  }

  function finishResumable(res, uploadId, session) {
    if (session.expectedSize !== null && session.received !== session.expectedSize) {
      throw new HttpError(400, 'Upload is shorter than its declared length.');
    }
    uploads.delete(uploadId);
    const stored = store.put(session.bucket, session.name, Buffer.concat(session.chunks), session.metadata);
    sendJson(res, 200, toResource(stored), { 'X-Goog-Upload-Status': 'final' });
  }

  async function continueResumable(req, res, { query }, uid) {
    const uploadId = query.get('upload_id');
    const session = uploads.get(uploadId);
    if (!session) throw new HttpError(404, 'No such upload.');
    if (session.uid !== uid) throw new HttpError(403, 'Permission denied.');
    const commands = String(req.headers['x-goog-upload-command'] || '').split(',').map((c) => c.trim());
    const body = await readBody(req);
    if (commands.includes('query')) {
      sendJson(res, 200, {}, { 'X-Goog-Upload-Status': 'active', 'X-Goog-Upload-Size-Received': String(session.received) });
      return;
    }
    if (commands.includes('upload')) {
      if (Number(req.headers['x-goog-upload-offset']) !== session.received) throw new HttpError(400, 'Upload offset does not match.');
      session.chunks.push(body);
      session.received += body.length;
    }
    if (commands.includes('finalize')) {
      finishResumable(res, uploadId, session);
      return;
    }
    sendJson(res, 200, {}, { 'X-Goog-Upload-Status': 'active', 'X-Goog-Upload-Size-Received': String(session.received) });
  }

  function upload(req, res, target, uid) {
    if (target.query.has('upload_id')) return continueResumable(req, res, target, uid);
    const protocol = req.headers['x-goog-upload-protocol'];
    if (protocol === 'multipart') return multipartUpload(req, res, target, uid);
    if (protocol === 'resumable' && req.headers['x-goog-upload-command'] === 'start') return startResumable(req, res, target, uid);
    throw new HttpError(400, 'Unsupported upload protocol.');
  }

  function download(res, { bucket, objectPath, query }, uid) {
    // A download URL's token opens the file without an account, as on the service.
    const stored = store.get(bucket, objectPath);
    if (!(stored && hasDownloadToken(stored, query.get('token')))) requireAccess(objectPath, uid);
    const found = objectOrNotFound(bucket, objectPath);
    res.writeHead(200, { 'Content-Type': found.contentType, 'Content-Length': found.data.length });
    res.end(found.data);
  }

  function metadata(res, { bucket, objectPath }, uid) {
    requireAccess(objectPath, uid);
    sendJson(res, 200, toResource(objectOrNotFound(bucket, objectPath)));
  }

  function remove(res, { bucket, objectPath }, uid) {
    requireAccess(objectPath, uid);
    objectOrNotFound(bucket, objectPath);
    store.remove(bucket, objectPath);
    res.writeHead(204);
    res.end();
  }

  return async function route(req, res) {
    const target = parseTarget(req.url);
    const credential = authenticate(req.headers.authorization, projectId);
    if (credential.error) throw new HttpError(401, `Invalid credentials: ${credential.error}.`);
    const { uid } = credential;
    if (target.objectPath === null) {
      if (req.method === 'POST') return upload(req, res, target, uid);
    } else if (req.method === 'GET') {
      return target.query.get('alt') === 'media' ? download(res, target, uid) : metadata(res, target, uid);
    } else if (req.method === 'DELETE') {
      return remove(res, target, uid);
    }
    throw new HttpError(405, 'Method not allowed.');
  };
}

export function createStandinServer({ projectId, dataFolder = null }) {
  const route = createHandlers(projectId, dataFolder);
  return http.createServer(async (req, res) => {
    for (const [name, value] of Object.entries(corsHeaders(req))) res.setHeader(name, value);
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return;
    }
    try {
      await route(req, res);
    } catch (error) {
      const status = error instanceof HttpError ? error.status : 500;
      if (!res.headersSent) sendJson(res, status, { error: { code: status, message: error.message } });
      else res.destroy();
    }
    console.log(`[storage] ${req.method} ${req.url.split('?')[0]} ${res.statusCode}`);
  });
}

export function startStandin({ port = 9199, projectId = 'demo-velmo', dataFolder = null } = {}) {
  const server = createStandinServer({ projectId, dataFolder });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, LOOPBACK, () => resolve(server));
  });
}

async function main() {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: '9199' },
      project: { type: 'string', default: 'demo-velmo' },
      data: { type: 'string' },
    },
  });
  const server = await startStandin({ port: Number(values.port), projectId: values.project, dataFolder: values.data ?? null });
  console.log(`[storage] listening on http://${LOOPBACK}:${server.address().port} (project ${values.project})`);
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    console.error(`[storage] failed to start: ${error.message}`);
    process.exit(1);
  });
}
