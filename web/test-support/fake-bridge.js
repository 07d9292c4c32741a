// A stand-in for the native host's window.velmoHost in page unit tests. Plug-in
// bindings go through the same command names and arguments as the real host,
// so a test answers them like any command:
//   installFakeBridge({ commands: { 'plugin:dialog|open': () => '/home/me/project' } })
// A handler's return value resolves the call; whatever it throws rejects it.
// An unknown command rejects with the host's own refusal text.
export function installFakeBridge({ commands = {} } = {}) {
  const calls = [];
  const channels = [];
  const listeners = new Map(); // event name -> Set of handlers

  async function invoke(command, args = {}) {
    calls.push({ command, args });
    const handler = commands[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  }

  class Channel {
    constructor(onmessage) {
      this.id = channels.length + 1;
      this.onmessage = onmessage || (() => {});
      channels.push(this);
    }
  }

  async function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    calls.push({ command: 'plugin:event|listen', args: { event: name } });
    return () => listeners.get(name).delete(handler);
  }

  const plugin = (name, command, args) => invoke(`plugin:${name}|${command}`, args || {});

  window.velmoHost = {
    core: { invoke, Channel },
    event: { listen },
    app: { getVersion: () => plugin('app', 'version') },
    dialog: { open: (options) => plugin('dialog', 'open', { options: options || {} }) },
    opener: { openUrl: (url) => plugin('shell', 'open', { path: url }) },
    process: { relaunch: () => plugin('process', 'restart') },
    autostart: {
      isEnabled: () => plugin('autostart', 'is_enabled'),
      enable: () => plugin('autostart', 'enable'),
      disable: () => plugin('autostart', 'disable'),
    },
    updater: {
      check: () => plugin('updater', 'check'),
      downloadAndInstall: (id, onEvent) => plugin('updater', 'download_and_install', { id, onEvent }),
    },
  };

  return {
    calls,
    channels,
    // The arguments of every call of one command, in call order.
    argsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    // Delivers events on a channel in the given order, as the host does.
    emitChannel(channel, ...events) {
      for (const event of events) channel.onmessage(event);
    },
    // Raises a window event, such as "drag-drop" with { paths: [...] }.
    emitEvent(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
    },
    uninstall() {
      delete window.velmoHost;
    },
  };
}
