// Evaluated before the benchmark's own copy of the conversation modules, which set the window
// mirrors when they load: the live page's mirrors are kept here and put back afterwards.
const MIRRORS = ['velmoActiveProjectId', 'velmoTabState', 'velmoDetachedTabs', 'velmoPanelElements', 'velmoSettings'];

export const livePageMirrors = Object.fromEntries(
  MIRRORS.filter((name) => name in window).map((name) => [name, window[name]]),
);
