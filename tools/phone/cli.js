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
//
// --sign-up creates the account first (a fresh emulator has none).
import { readFile } from 'node:fs/promises';
import { basename, extname } from 'node:path';
import { parseArgs } from 'node:util';
import {
  connectPhone,
  disconnectPhone,
  followConversation,
  listProjects,
  addProject,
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
