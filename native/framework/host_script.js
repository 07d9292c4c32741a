// The page's global interface to the native host, injected before any page
// script runs. Commands go to the native side as script messages carrying one
// JSON object, answered through the message's reply (the bytes of a byte
// argument are sent to the app origin ahead of the call, and a binary answer's
// bytes are fetched from there); channels and window
// events come back through window.velmoHost.__deliverBatch and __emit.
(() => {
  if (window.velmoHost) return;
  const commands = window.webkit.messageHandlers.velmoInvoke;
  const channels = new Map(); // id -> { channel, calls }: channels of calls not yet answered
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextChannelId = 1;
  let nextListenerId = 1;

  async function invoke(command, args = {}) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const byteKeys = isBytes ? [] : Object.keys(args ?? {}).filter((key) => ArrayBuffer.isView(args[key]));
    // A call without bytes goes out at once, as it always did.
    const sent = byteKeys.length ? await sendByteArguments(args, byteKeys) : new Map();
    try {
      return await call(command, args, isBytes, sent);
    } finally {
      // The call has taken its bytes, unless it was refused before: then they go now.
      for (const bytes of sent.values()) giveUpBytes(bytes);
    }
  }

  async function call(command, args, isBytes, sent) {
    const named = sent.size ? { ...args } : args;
    for (const [key, { id }] of sent) named[key] = `__BYTES__:${id}`;
    const carried = new Set();
    // The replacer sees a channel's toJSON() text; the holder still has the channel.
    // No command reads a raw byte body: the native side only needs to know there was one.
    const body = isBytes ? '' : JSON.stringify(named, function noteChannels(key, value) {
      if (this[key] instanceof Channel) carried.add(this[key]);
      return value;
    });
    for (const channel of carried) {
      const entry = channels.get(channel.id) || { channel, calls: 0 };
      entry.calls += 1;
      channels.set(channel.id, entry);
    }
    let reply;
    try {
      // A lone surrogate in the name would not survive the way to native text.
      reply = await commands.postMessage({ command: String(command).toWellFormed(), body, bytes: isBytes });
    } catch (error) {
      // A refusal arrives as an error whose message is the native side's text;
      // callers get that text itself.
      throw error.message;
    } finally {
      for (const channel of carried) release(channel);
    }
    if (typeof reply === 'object') return fetchAnswerBytes(reply);
    return reply.length ? JSON.parse(reply) : null;
  }

  // A byte argument (a typed array, such as a Uint8Array) goes to the app origin
  // ahead of the call, piece by piece, and the call names it: sent inside the
  // call it would become numbers or text many times its size. Each piece is a
  // view of the caller's buffer, copied only as its request is made: a Blob
  // made of the bytes would copy them all at once, holding the page (a
  // quarter of a second for 16 MiB), and a Blob as a request body ends this
  // web view's handler of the app origin. Resolves with each key's bytes as
  // {id, path}.
  const PIECE_SIZE = 4 * 1024 * 1024;

  async function sendByteArguments(args, keys) {
    const sent = new Map();
    try {
      for (const key of keys) sent.set(key, await sendBytes(args[key]));
    } catch (error) {
      for (const bytes of sent.values()) giveUpBytes(bytes);
      throw error;
    }
    return sent;
  }

  async function sendBytes(value) {
    const bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    const id = crypto.randomUUID();
    const path = `/.call-bytes/${id}/${bytes.length}`;
    try {
      for (let index = 0; index === 0 || index * PIECE_SIZE < bytes.length; index += 1) {
        const piece = bytes.subarray(index * PIECE_SIZE, (index + 1) * PIECE_SIZE);
        const response = await fetch(`${path}/${index}`, { method: 'PUT', body: piece });
        if (!response.ok) throw await response.text();
      }
    } catch (error) {
      giveUpBytes({ path });
      throw typeof error === 'string' ? error : `The bytes could not be sent: ${error?.message ?? error}`;
    }
    return { id, path };
  }

  // Any request there but a piece's drops the bytes on the native side.
  function giveUpBytes({ path }) {
    fetch(`${path}/drop`).catch(() => {});
  }

  // A binary answer: its bytes wait at an app-origin path and resolve as a
  // Blob. They are fetched one piece after another, each straight into a
  // Blob, so that a package costs the page about its size. A read that fails
  // asks for something other than the next piece, which makes the native
  // side drop the rest instead of holding it for as long as the page lives.
  async function fetchAnswerBytes({ bytes, pieces }) {
    const gathered = [];
    try {
      for (let index = 0; index < pieces; index += 1) {
        const response = await fetch(`${bytes}/${index}`);
        if (!response.ok) throw `The answer's bytes could not be fetched (${response.status})`;
        gathered.push(await response.blob());
      }
    } catch (error) {
      await fetch(`${bytes}/drop`).catch(() => {});
      throw error;
    }
    return new Blob(gathered);
  }

  // The native side answers a call only after the events it sent before on
  // the call's channels have been handled, so once every call that carried a
  // channel has answered, nothing more comes for it.
  function release(channel) {
    const entry = channels.get(channel.id);
    entry.calls -= 1;
    if (entry.calls === 0) channels.delete(channel.id);
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = onmessage || (() => {});
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  // Native side: a batch of events for one channel, in send order.
  function deliver(channelId, events) {
    const channel = channels.get(channelId)?.channel;
    if (!channel) return;
    for (const event of events) {
      try { channel.onmessage(event); } catch (e) { console.error('[channel]', e); }
    }
  }

  // Native side: [[channelId, [events...]], ...] as one JSON text.
  function deliverBatch(text) {
    for (const [channelId, events] of JSON.parse(text)) deliver(channelId, events);
  }

  function emitWindowEvent(name, payload) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler({ event: name, payload }); } catch (e) { console.error('[event]', e); }
    }
  }

  async function listen(name, handler) {
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    await invoke('plugin:event|listen', { event: name });
    return () => unlisten(name, id);
  }

  function unlisten(name, id) {
    listeners.get(name)?.delete(id);
  }

  const plugin = (name, command, args) => invoke(`plugin:${name}|${command}`, args || {});

  window.velmoHost = Object.freeze({
    core: Object.freeze({ invoke, Channel }),
    event: Object.freeze({ listen, unlisten }),
    app: Object.freeze({ getVersion: () => plugin('app', 'version') }),
    dialog: Object.freeze({ open: (options) => plugin('dialog', 'open', { options: options || {} }) }),
    opener: Object.freeze({ openUrl: (url) => plugin('shell', 'open', { path: url }) }),
    process: Object.freeze({ relaunch: () => plugin('process', 'restart') }),
    autostart: Object.freeze({
      isEnabled: () => plugin('autostart', 'is_enabled'),
      enable: () => plugin('autostart', 'enable'),
      disable: () => plugin('autostart', 'disable'),
    }),
    updater: Object.freeze({
      check: () => plugin('updater', 'check'),
      downloadAndInstall: (id, onEvent) => plugin('updater', 'download_and_install', { id, onEvent }),
    }),
    __deliverBatch: deliverBatch,
    __emit: emitWindowEvent,
  });
})();
