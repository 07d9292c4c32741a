// Test support for the account layer: a fresh copy of the page's modules (their
// state is module state) on the real page markup, and a recorder for the
// functions that other subsystems install as account hooks.
import { vi } from 'vitest';
import { loadPageMarkup } from '../test-support/page-markup.js';

// Every test loads a fresh copy of the page's modules (the Firebase SDK among
// them), which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

export async function loadAccountModules(paths) {
  vi.resetModules();
  loadPageMarkup();
  const elements = await import('../foundation/elements.js');
  elements.loadPageElements();
  const i18n = await import('../i18n/index.js');
  i18n.setLanguage('en');
  const modules = { elements, i18n };
  for (const [name, path] of Object.entries(paths)) modules[name] = await import(path);
  return modules;
}

// Installs a recording function for every account hook; `answers` gives some of
// them a result.
export function recordHooks(hooksModule, calls, answers = {}) {
  const recorded = {};
  for (const name of Object.keys(hooksModule.accountHooks)) {
    recorded[name] = (...args) => {
      calls.push(name);
      return answers[name] ? answers[name](...args) : undefined;
    };
  }
  hooksModule.installAccountHooks(recorded);
}

// A promise that the test settles by hand.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
