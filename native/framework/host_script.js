// The page's global interface to the native host, injected before any page
// script runs. Commands go to ipc://localhost/<command> as one JSON object;
// channels and window events come back through window.velmoHost.__deliver.
(() => {
  if (window.velmoHost) return;
  const channels = new Map();
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextChannelId = 1;
  let nextListenerId = 1;

  async function invoke(command, args = {}) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': isBytes ? 'application/octet-stream' : 'application/json' },
      body: isBytes ? args : JSON.stringify(args, (key, value) =>
        value instanceof Channel ? value.toJSON() : value),
    });
    const text = await response.text();
    if (!response.ok) throw text;
    return text.length ? JSON.parse(text) : null;
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.id, this);
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  // Native side: a batch of events for one channel, in send order.
  function deliver(channelId, events) {
    const channel = channels.get(channelId);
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
