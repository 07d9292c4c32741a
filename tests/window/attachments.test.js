// Files that the phone sends with a request, through the real program: the file that Claude Code
// gets holds exactly the phone's bytes, large ones too; the window stays responsive meanwhile; a
// file past the bound ends its request with an error message that the phone sees; and an attachment
// still waiting in the queue when the page reloads runs once after it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { getMetadata, ref } from 'firebase/storage';
import { disconnectPhone, readMessages, sendAttachment, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import { longestHold, startHoldMonitor } from './hold-monitor.js';
import { programProcesses, risesText, startPeaks } from './process-memory.js';
import {
  createProject, homeWithClaude, phoneWithVerifiedAccount, pollConversation, projectLogs, scratchFolder, signInDesktop,
  writeExecutable,
} from './desktop-support.js';

const MiB = 1 << 20;
const PREFIX = '사용자가 파일을 첨부했습니다: ';
const HOLD = 'hold until released';

const session = new WindowSession();
let account;
let folder;
let projectId;

// Claude Code's stand-in: for an attachment request it answers with the SHA-256 and the size of
// the file its prompt names, as it finds it; the request HOLD runs until the test releases it; any
// other request is answered "answer to <request>". Each prompt's first line goes to runs.log as
// the run starts.
function claudeAnswering(file) {
  writeExecutable(file, `#!/bin/sh
prompt=$(cat)
first=$(printf '%s\\n' "$prompt" | head -n 1)
printf '%s\\n' "$first" >> '${folder}/runs.log'
printf '{"type":"system","subtype":"init","model":"claude-fake","session_id":"s"}\\n'
case "$first" in
  '${HOLD}')
    while [ ! -e '${folder}/release' ]; do sleep 0.05; done
    answer=released ;;
  '${PREFIX}'*)
    attached=\${first#'${PREFIX}'}
    answer="$(sha256sum "$attached" | cut -d' ' -f1) $(stat -c %s "$attached")" ;;
  *) answer="answer to $first" ;;
esac
printf '{"type":"result","is_error":false,"result":"%s"}\\n' "$answer"
`);
}

const runs = () => (existsSync(path.join(folder, 'runs.log')) ? readFileSync(path.join(folder, 'runs.log'), 'utf8').split('\n').filter(Boolean) : []);
const digest = (bytes) => `${createHash('sha256').update(bytes).digest('hex')} ${bytes.length}`;


// The phone sends the bytes; resolves with the request's answer once the conversation holds it.
async function sendAndAwaitAnswer(fileName, bytes, contentType) {
  const { id, storagePath } = await sendAttachment(account.phone, projectId, { fileName, bytes, contentType });
  const answer = await pollConversation(account.phone, projectId, (messages) => {
    const request = messages.find((message) => message.id === id);
    return messages.find((message) => request && message.role === 'assistant' && message.time?.toMillis() > request.time.toMillis());
  }, 240_000);
  return { answer, storagePath };
}

async function stillStored(storagePath) {
  return getMetadata(ref(account.phone.storage, storagePath)).then(() => true, () => false);
}

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  folder = scratchFolder('velmo-attachments-project-');
  projectId = await createProject(account.phone, 'Attachments', folder);
  await session.start({ home: homeWithClaude(claudeAnswering), extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, ['Attachments']);
}, 180_000);

afterAll(async () => {
  if (folder) writeFileSync(path.join(folder, 'release'), '');
  await session.stop();
  if (account) await disconnectPhone(account.phone);
});

describe('an attachment from the phone', () => {
  it('of 16 MiB reaches Claude Code whole, holding the window less than 200 ms beyond idle', async () => {
    await startHoldMonitor(session);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const idle = await longestHold(session);

    const photo = randomBytes(16 * MiB);
    const peaks = startPeaks(programProcesses(session));
    await startHoldMonitor(session);
    const { answer, storagePath } = await sendAndAwaitAnswer('photo.jpg', photo, 'image/jpeg');
    const during = await longestHold(session);
    const rise = peaks();
    console.log(`[attachment] 16 MiB: longest hold ${during.toFixed(0)} ms (idle ${idle.toFixed(0)} ms); peak rise: ${risesText(rise, photo.length)}`);

    expect(answer.text).toBe(digest(photo));
    expect(during - idle).toBeLessThan(200);
    expect(await stillStored(storagePath)).toBe(false);
  }, 300_000);

  it('of 300 MiB reaches Claude Code whole, each process rising less than three times its size', async () => {
    const video = randomBytes(300 * MiB);
    const peaks = startPeaks(programProcesses(session));
    const { answer } = await sendAndAwaitAnswer('clip.mp4', video, 'video/mp4');
    const rise = peaks();
    console.log(`[attachment] 300 MiB: peak rise: ${risesText(rise, video.length)}`);

    expect(answer.text).toBe(digest(video));
    expect(rise.native).toBeLessThan(3 * video.length);
    expect(rise.web).toBeLessThan(3 * video.length);
  }, 300_000);

  it('past 512 MiB ends its request with an error message that the phone sees, and does not run', async () => {
    const { id, storagePath } = await sendAttachment(account.phone, projectId, {
      fileName: 'huge.mp4', bytes: Buffer.alloc(512 * MiB + 1), contentType: 'video/mp4',
    });
    const error = await pollConversation(account.phone, projectId, (messages) => {
      const request = messages.find((message) => message.id === id);
      return messages.find((message) => request && message.role === 'error' && message.time?.toMillis() > request.time.toMillis());
    }, 120_000);

    expect(error.text).toBe('Error: Attachment too large: huge.mp4 is 512.1 MiB; this desktop takes at most 512 MiB');
    expect(await projectLogs(session, projectId)).toContain(
      'Image download failed: Attachment too large: huge.mp4 is 512.1 MiB; this desktop takes at most 512 MiB');
    expect(runs().filter((line) => line.includes('huge'))).toEqual([]);
    expect(await stillStored(storagePath)).toBe(true);
  }, 300_000);

  it('waiting in the queue behind a running request when the page reloads runs once after it', async () => {
    const note = Buffer.from('a note written on the phone\n');
    await sendMessage(account.phone, projectId, HOLD);
    await session.waitFor(() => runs().includes(HOLD), { timeoutMs: 30_000 });
    const { id, storagePath } = await sendAttachment(account.phone, projectId, { fileName: 'note.txt', bytes: note, contentType: 'text/plain' });
    await session.waitFor(async () => (await projectLogs(session, projectId)).includes('Image downloaded: note.txt'), { timeoutMs: 30_000 });

    await session.execute('window.beforeReload = true; location.reload()');
    await session.waitFor(() => session.execute('return !window.beforeReload'));
    const answered = await pollConversation(account.phone, projectId, (messages) => {
      const request = messages.find((message) => message.id === id);
      return messages.find((message) => request && message.role === 'assistant' && message.time?.toMillis() > request.time.toMillis());
    }, 60_000);
    writeFileSync(path.join(folder, 'release'), '');

    expect(answered.text).toBe(digest(note));
    await session.waitFor(async () => !(await stillStored(storagePath)));
    // The project's next request runs after whatever the reloaded page queued before it: a second
    // run of the attachment would have come first.
    await sendMessage(account.phone, projectId, 'next');
    await pollConversation(account.phone, projectId, (messages) => messages.find((message) => message.text === 'answer to next'), 60_000);
    expect(runs().filter((line) => line.startsWith(PREFIX) && line.endsWith('.txt'))).toHaveLength(1);
    expect((await readMessages(account.phone, projectId)).filter((message) => message.text === digest(note))).toHaveLength(1);
  }, 180_000);
});
