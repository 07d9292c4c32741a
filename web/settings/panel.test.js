import { describe, it, expect, beforeEach } from 'vitest';
import { loadPageMarkup } from '../test-support/page-markup.js';
import { initSettingsPanel } from './panel.js';

const byId = (id) => document.getElementById(id);
const isOpen = () => [byId('settings-panel'), byId('settings-overlay')].map((node) => node.classList.contains('open'));

beforeEach(() => {
  loadPageMarkup();
  initSettingsPanel();
});

describe('settings panel', () => {
  it.each([
    ['the close button', 'settings-close'],
    ['a click on the shade', 'settings-overlay'],
  ])('the gear opens it and %s closes it', (_, closer) => {
    byId('settings-btn').click();
    expect(isOpen()).toEqual([true, true]);
    byId(closer).click();
    expect(isOpen()).toEqual([false, false]);
  });
});
