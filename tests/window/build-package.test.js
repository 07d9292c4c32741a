// A BUILD marker's package read and uploaded by the real program: what it costs each of the
// program's processes, and that a large release package gets through whole.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { getBytes, getMetadata, ref } from 'firebase/storage';
import { disconnectPhone, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import { programProcesses, risesText, startPeaks } from './process-memory.js';
import {
  createProject, phoneWithVerifiedAccount, projectLogs, realClaudeCode, scratchFolder, signInDesktop, startFakeApi,
} from './desktop-support.js';

const MiB = 1 << 20;
const session = new WindowSession();
let api;
let phone;
let folder;
let projectId;

function writePackage(name, size) {
  const file = path.join(folder, name);
  const block = createHash('sha512').update(name).digest();
  writeFileSync(file, Buffer.alloc(size, block));
  return file;
}

async function uploadThroughMarker(file, kind) {
  const uploaded = `${kind} APK uploaded`;
  const logged = async () => (await projectLogs(session, projectId)).filter((line) => line === uploaded).length;
  const before = await logged();
  await sendMessage(phone, projectId, `VERBATIM Built.\n<!-- PIN:BUILD: ${file} | ${kind} -->`);
  await session.waitFor(async () => {
    const failed = (await projectLogs(session, projectId)).find((line) => line.startsWith('Pin load failed'));
    if (failed) throw new Error(failed);
    return (await logged()) > before;
  }, { timeoutMs: 240_000, intervalMs: 250 });
  return ref(phone.storage, `builds/${phone.auth.currentUser.uid}/${projectId}/${kind}.apk`);
}

beforeAll(async () => {
  api = await startFakeApi();
  const account = await phoneWithVerifiedAccount();
  phone = account.phone;
  folder = scratchFolder('velmo-package-project-');
  projectId = await createProject(phone, 'Packages', folder);
  await session.start(realClaudeCode(api));
  await signInDesktop(session, account, ['Packages']);
}, 180_000);

afterAll(async () => {
  await session.stop();
  api?.child.kill('SIGTERM');
  if (phone) await disconnectPhone(phone);
});

describe('a BUILD marker\'s package', () => {
  it('is read and uploaded with each process rising less than three times its size', async () => {
    const size = 64 * MiB;
    const file = writePackage('app-debug.apk', size);
    const peaks = startPeaks(programProcesses(session));
    const object = await uploadThroughMarker(file, 'debug');
    const rise = peaks();
    console.log(`[package] 64 MiB read and upload, peak rise: ${risesText(rise, size)}`);
    expect(rise.native).toBeLessThan(3 * size);
    expect(rise.web).toBeLessThan(3 * size);
    const stored = Buffer.from(await getBytes(object, size + 1));
    expect(createHash('sha256').update(stored).digest('hex')).toBe(createHash('sha256').update(readFileSync(file)).digest('hex'));
  }, 300_000);

  it('of 300 MB uploads whole', async () => {
    const size = 300 * 1000 * 1000;
    const object = await uploadThroughMarker(writePackage('app-release.apk', size), 'release');
    expect((await getMetadata(object)).size).toBe(size);
  }, 300_000);
});
