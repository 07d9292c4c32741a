// The page's only way to the native host. The host injects window.velmoHost
// before any page script runs; it is looked up at each call so that tests can
// install a fake one after import.
const host = () => window.velmoHost;

// Resolves with the command's JSON answer, or a Blob for a command that answers with bytes.
export function invoke(command, args = {}) {
  return host().core.invoke(command, args);
}

// An ordered channel: pass it as the `onEvent` argument of a streaming command.
export function createChannel(onmessage) {
  return new (host().core.Channel)(onmessage);
}

// Resolves with the function that stops listening.
export function listenEvent(name, handler) {
  return host().event.listen(name, handler);
}

// The native file or folder dialog; resolves with the chosen path or null.
export function openDialog(options) {
  return host().dialog.open(options);
}

export function getAppVersion() {
  return host().app.getVersion();
}

// Opens the address in the system browser; the host applies its address rule.
export function openUrl(url) {
  return host().opener.openUrl(url);
}

export function relaunch() {
  return host().process.relaunch();
}

export const autostart = {
  isEnabled: () => host().autostart.isEnabled(),
  enable: () => host().autostart.enable(),
  disable: () => host().autostart.disable(),
};

export const updater = {
  check: () => host().updater.check(),
  // `id` is the offer's id from check; `channel` is made with createChannel and
  // receives the download progress.
  downloadAndInstall: (id, channel) => host().updater.downloadAndInstall(id, channel),
};
