// Hand use of the phone simulator against the local Firebase environment.
//
//   VELMO_PHONE_EMAIL=me@example.com VELMO_PHONE_PASSWORD=... node tools/phone/cli.js <command> [arguments]
//
//   projects                          list the account's projects (id, name, folder, desktop)
//   send <projectId> <text...>        write a request and follow the run until the answer
//   attach <projectId> <file> [text]  upload the file, write the request that names it, follow the run
//   stop <projectId>                  ask the desktop to stop the project's running request
//   divider <projectId>               start a new session in the project's conversation
//   watch <projectId>                 print the conversation at every change (Ctrl-C ends)
//   add-project <name> <folder>       create a project, served by the account's desktop seen last
//   set-model <modelId>               pick the model of project runs in the user's settings
//   remove-model                      take the model out of the user's settings (Claude Code's default)
//   verify <email>                    verify an address signed up in the window (needs no password)
//   pair [deviceName]                 ask to pair, type the code the desktop shows, print the outcome
//   schedule <projectId> <minutes> <text...>
//                                     schedule a prompt due in that many minutes (0: now; a negative
//                                     number goes after --: schedule -- <projectId> -1 <text...>)
//   alert <desktopId> <HH:MM> <text...>
//                                     a once alert of that desktop (its id as `projects` lists it) at the
//                                     next HH:MM; prints its entries
//
// --sign-up creates the account first (a fresh emulator has none).
import { readFile } from 'node:fs/promises';
import { basename, extname } from 'node:path';
import { createInterface } from 'node:readline/promises';
import { parseArgs } from 'node:util';
import {
  addAlert,
  addProject,
  addSchedule,
  connectPhone,
  disconnectPhone,
  enterPairingCode,
  followConversation,
  listProjects,
  readAlertMessages,
  readPairingRequest,
  readSchedule,
  requestPairing,
  removeModel,
  requestStop,
  sendAttachment,
  sendDivider,
  sendMessage,
  setModel,
  signIn,
  signUp,
  verifyEmail,
  waitForReply,
} from './phone.js';

const USAGE = 'usage: node tools/phone/cli.js [--sign-up] projects | send <projectId> <text...> | ' +
  'attach <projectId> <file> [text] | stop <projectId> | divider <projectId> | watch <projectId> | ' +
  'pair [deviceName] | schedule <projectId> <minutes> <text...> | alert <desktopId> <HH:MM> <text...> | ' +
  'add-project <name> <folder> | set-model <modelId> | remove-model | verify <email>';

const IMAGE_TYPES = { '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.webp': 'image/webp' };

function printStatus(status) {
  const steps = (status.steps || []).map((step) => `  ${step.done ? '✓' : '…'} ${step.text}`);
  const todos = (status.todos || []).map((todo) => `  [${todo.status || 'pending'}] ${todo.content}`);
  console.log([`status: ${status.text ?? ''}`, ...steps, ...todos].join('\n'));
}

// Follows the conversation from before the request is written until the desktop answers it.
async function sendAndFollow(phone, projectId, send) {
  const conversation = followConversation(phone, projectId);
  try {
    const requestId = await send();
    const reply = await waitForReply(conversation, requestId, { onStatus: printStatus, timeoutMs: 30 * 60_000 });
    console.log(`${reply.role}${reply.model ? ` (${reply.model})` : ''}:\n${reply.text ?? ''}`);
  } finally {
    conversation.stop();
  }
}

function printConversation(messages) {
  console.log(`--- ${messages.length} messages`);
  for (const m of messages) {
    const when = m.time ? m.time.toDate().toISOString() : 'pending';
    console.log(`${when} ${m.role}${m.type && m.type !== 'text' ? `/${m.type}` : ''}: ${m.text ?? ''}`);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Reads again every half second until `decide` returns something.
async function pollFor(read, decide, what, timeoutMs = 30 * 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const decided = decide(await read());
    if (decided !== undefined) return decided;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(500);
  }
}

async function typeCodes(phone, requestId) {
  const terminal = createInterface({ input: process.stdin, output: process.stdout });
  try {
    for (;;) {
      await pollFor(() => readPairingRequest(phone, requestId), (request) => (request?.codeReady ? true : undefined), 'the desktop\'s code');
      const code = (await terminal.question('code shown on the desktop: ')).trim();
      await enterPairingCode(phone, requestId, code);
      const outcome = await pollFor(() => readPairingRequest(phone, requestId), (request) => {
        if (request === null || request.status === 'verified') return 'verified';
        if (request.status !== 'failed') return undefined;
        return request.codeReady === false ? 'failed: too many attempts' : 'failed';
      }, 'the desktop\'s answer');
      console.log(outcome);
      if (outcome !== 'failed') return;
    }
  } finally {
    terminal.close();
  }
}

function nextLocalTime(hoursAndMinutes) {
  const [hours, minutes] = hoursAndMinutes.split(':').map(Number);
  const when = new Date();
  when.setHours(hours, minutes, 0, 0);
  if (when.getTime() <= Date.now()) when.setDate(when.getDate() + 1);
  return when;
}

const commands = {
  async projects(phone) {
    for (const p of await listProjects(phone)) console.log(`${p.id}\t${p.name}\t${p.path ?? ''}\t${p.desktopId ?? ''}`);
  },
  send(phone, [projectId, ...words]) {
    return sendAndFollow(phone, projectId, () => sendMessage(phone, projectId, words.join(' ')));
  },
  async attach(phone, [projectId, file, ...words]) {
    const contentType = IMAGE_TYPES[extname(file).toLowerCase()] || 'application/octet-stream';
    const bytes = new Uint8Array(await readFile(file));
    const attachment = { fileName: basename(file), bytes, contentType, text: words.join(' ') };
    await sendAndFollow(phone, projectId, async () => (await sendAttachment(phone, projectId, attachment)).id);
  },
  async stop(phone, [projectId]) {
    await requestStop(phone, projectId);
  },
  async divider(phone, [projectId]) {
    await sendDivider(phone, projectId);
  },
  watch(phone, [projectId]) {
    const conversation = followConversation(phone, projectId, { onChange: printConversation });
    return conversation.waitFor(() => undefined, { timeoutMs: 2 ** 31 - 1 });
  },
  async pair(phone, [deviceName]) {
    const requestId = await requestPairing(phone, { deviceName: deviceName || 'velmo phone simulator', os: 'simulator' });
    console.log(`pairing request ${requestId}: waiting for the desktop's code`);
    await typeCodes(phone, requestId);
  },
  async schedule(phone, [projectId, minutes, ...words]) {
    const scheduledAt = new Date(Date.now() + Number(minutes) * 60_000);
    const scheduleId = await addSchedule(phone, projectId, words.join(' '), scheduledAt);
    console.log(`schedule ${scheduleId} due ${scheduledAt.toISOString()}`);
    const taken = await pollFor(() => readSchedule(phone, projectId, scheduleId), (schedule) => (schedule.status !== 'pending' ? schedule : undefined), 'the desktop to take it');
    console.log(`${taken.status} at ${taken.executedAt?.toDate().toISOString()}; follow the answer with: watch ${projectId}`);
  },
  async alert(phone, [desktopId, time, ...words]) {
    const onceDate = nextLocalTime(time);
    const day = `${onceDate.getFullYear()}-${String(onceDate.getMonth() + 1).padStart(2, '0')}-${String(onceDate.getDate()).padStart(2, '0')}`;
    const alertId = await addAlert(phone, { desktopId, time, repeat: 'once', onceDate: day, message: words.join(' '), title: 'velmo phone simulator' });
    console.log(`alert ${alertId} at ${day} ${time}`);
    const entries = await pollFor(() => readAlertMessages(phone, alertId), (found) => (found.some((entry) => entry.role !== 'user') ? found : undefined), 'the alert\'s answer');
    for (const entry of entries) console.log(`${entry.role}${entry.model ? ` (${entry.model})` : ''}: ${entry.text}`);
  },
  async 'add-project'(phone, [name, folder]) {
    const { id, desktopId } = await addProject(phone, name, folder);
    console.log(`${id}\t${desktopId ?? '(adopted by the next desktop that signs in)'}`);
  },
  async 'set-model'(phone, [modelId]) {
    await setModel(phone, modelId);
  },
  async 'remove-model'(phone) {
    await removeModel(phone);
  },
};

const ARITY = {
  projects: 0, send: 2, attach: 2, stop: 1, divider: 1, watch: 1, 'add-project': 2, 'set-model': 1, 'remove-model': 0,
  pair: 0, schedule: 3, alert: 3,
};

// Verifying needs no account of the phone: the address is the one typed into the window.
async function verify(email) {
  const phone = connectPhone();
  try {
    await verifyEmail(phone, email);
    console.log(`${email} is verified: press "I've verified my email" in the window`);
  } finally {
    await disconnectPhone(phone);
  }
}

async function main() {
  const { values, positionals } = parseArgs({ options: { 'sign-up': { type: 'boolean' } }, allowPositionals: true });
  const [name, ...args] = positionals;
  if (name === 'verify' && args.length === 1) return verify(args[0]);
  if (!commands[name] || args.length < ARITY[name]) throw new Error(USAGE);
  const email = process.env.VELMO_PHONE_EMAIL;
  const password = process.env.VELMO_PHONE_PASSWORD;
  if (!email || !password) throw new Error('set VELMO_PHONE_EMAIL and VELMO_PHONE_PASSWORD');
  const phone = connectPhone();
  try {
    await (values['sign-up'] ? signUp : signIn)(phone, email, password);
    await commands[name](phone, args);
  } finally {
    await disconnectPhone(phone);
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
