import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { handleLinkClick } from './links.js';
import { setLanguage } from '../i18n/index.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadPageMarkup } from '../test-support/page-markup.js';
import { answerDialog, dialogShown } from '../test-support/dialog-answer.js';

let bridge;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  loadPageMarkup();
  setLanguage('en');
  bridge = installFakeBridge({ commands: { 'plugin:shell|open': () => null } });
  document.addEventListener('click', handleLinkClick);
});

afterEach(() => {
  document.removeEventListener('click', handleLinkClick);
  bridge.uninstall();
  document.body.replaceChildren();
});

// Clicks the innermost element of a link with the given address and text.
function clickLink(href, text = 'link') {
  const link = document.createElement('a');
  if (href !== null) link.setAttribute('href', href);
  const inner = document.createElement('strong');
  inner.textContent = text;
  link.append(inner);
  document.body.append(link);
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  inner.dispatchEvent(click);
  return click.defaultPrevented;
}

const opened = () => bridge.argsOf('plugin:shell|open').map(({ path }) => path);

describe('handleLinkClick', () => {
  it.each([
    ['https://example.com/a?b=1', true, 'https://example.com/a?b=1'],
    ['http://example.com', true, 'http://example.com/'],
    ['HTTPS://Example.com/A', true, 'https://example.com/A'],
    ['hTtP://example.com/', true, 'http://example.com/'],
    [' https://example.com/x ', true, 'https://example.com/x'],
    ['#', true, null],
    ['#section', true, null],
    ['docs/readme.md', true, null],
    ['file:///etc/passwd', true, null],
    ['javascript:alert(1)', true, null],
    [null, false, null],
  ])('%s: navigation cancelled %s, system browser given %s', async (href, cancelled, address) => {
    expect(clickLink(href)).toBe(cancelled);
    await settle();
    expect(opened()).toEqual(address ? [address] : []);
  });

  it('does not report a browser that fails to open', async () => {
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { 'plugin:shell|open': () => { throw 'refused'; } } });
    expect(clickLink('https://example.com')).toBe(true);
    await settle();
    expect(opened()).toEqual(['https://example.com/']);
  });
});

// A link whose text reads as a web address on another host than the one it opens.
describe('a link that shows another host than it opens', () => {
  it.each([
    ['plain words', 'the repo', 'https://evil.example/steal'],
    ['the same host', 'https://github.com/org/repo', 'https://github.com/other'],
    ['the same host spelt in capitals', 'HTTPS://GitHub.com/org', 'https://github.com/org'],
    ['a file name', 'package.json', 'https://evil.example/package.json'],
  ])('%s: opens at one click', async (_, text, href) => {
    clickLink(href, text);
    await settle();
    expect(dialogShown()).toBe(false);
    expect(opened()).toEqual([href]);
  });

  it.each([
    ['another host', 'https://github.com/org/repo', 'https://evil.example/steal', 'github.com', 'evil.example'],
    ['a host that only starts like it', 'http://github.com', 'https://github.com.evil.example/', 'github.com',
      'github.com.evil.example'],
    ['an address without a scheme', 'www.github.com/org', 'https://evil.example/', 'www.github.com', 'evil.example'],
  ])('%s: opens only once confirmed, the real host named', async (_, text, href, shownHost, realHost) => {
    clickLink(href, text);
    await settle();
    expect(opened()).toEqual([]);
    const shown = await answerDialog(null);
    expect(shown.message).toBe(`This link reads ${shownHost} but opens ${realHost}. Open ${realHost}?`);
    await settle();
    expect(opened()).toEqual([]);

    clickLink(href, text);
    await answerDialog([]);
    await settle();
    expect(opened()).toEqual([href]);
  });
});
