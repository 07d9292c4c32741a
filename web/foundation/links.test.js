import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { hoverTextOf, watchLinks } from './links.js';
import { setLanguage } from '../i18n/index.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadPageMarkup } from '../test-support/page-markup.js';
import { answerDialog, dialogShown } from '../test-support/dialog-answer.js';

let bridge;
let watched;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  loadPageMarkup();
  setLanguage('en');
  bridge = installFakeBridge({ commands: { 'plugin:shell|open': () => null } });
  watched = document.createElement('section');
  document.body.append(watched);
  watchLinks(watched);
});

afterEach(() => {
  bridge.uninstall();
  document.body.replaceChildren();
});

// The innermost element of a new link with the given address and text.
function linkInside(href, text) {
  const link = document.createElement('a');
  if (href !== null) link.setAttribute('href', href);
  const inner = document.createElement('strong');
  inner.textContent = text;
  link.append(inner);
  watched.append(link);
  return inner;
}

// The user's click on a link: the main button's `click`, or the middle button's `auxclick` as the
// web view reports it. Tells whether the link's own navigation was cancelled.
const CLICKS = { click: ['click', 0], middle: ['auxclick', 1] };
function press(href, text = 'link', way = 'click') {
  const [type, button] = CLICKS[way];
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, button });
  linkInside(href, text).dispatchEvent(event);
  return event.defaultPrevented;
}

const opened = () => bridge.argsOf('plugin:shell|open').map(({ path }) => path);

describe('a click on a link, with the main or the middle button', () => {
  it.each(Object.keys(CLICKS).flatMap((way) => [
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
  ].map((row) => [way, ...row])))('%s on %s: navigation cancelled %s, system browser given %s',
    async (way, href, cancelled, address) => {
      expect(press(href, 'link', way)).toBe(cancelled);
      await settle();
      expect(opened()).toEqual(address ? [address] : []);
    });

  it('leaves the right button\'s auxclick to the menu', async () => {
    const event = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 2 });
    linkInside('https://example.com/', 'link').dispatchEvent(event);
    await settle();
    expect([event.defaultPrevented, opened()]).toEqual([false, []]);
  });

  it('does not report a browser that fails to open', async () => {
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { 'plugin:shell|open': () => { throw 'refused'; } } });
    expect(press('https://example.com')).toBe(true);
    await settle();
    expect(opened()).toEqual(['https://example.com/']);
  });
});

const CYRILLIC_I = '\u0456';

// Texts that a reader does not take for an address of another host than the one the link opens.
const OPENS_AT_ONCE = [
  ['plain words', 'the docs', 'https://evil.example/steal'],
  ['a file name', 'package.json', 'https://evil.example/package.json'],
  ['file names whose endings are also country domains', 'README.md', 'https://evil.example/r'],
  ['a script', 'main.py', 'https://evil.example/m'],
  ['a library', 'Node.js', 'https://evil.example/n'],
  ['a version', 'v1.2.3', 'https://evil.example/v'],
  ['an abbreviation', 'e.g.', 'https://evil.example/e'],
  ['a host inside a sentence', 'see github.com for more', 'https://evil.example/s'],
  ['the same host', 'https://github.com/org/repo', 'https://github.com/other'],
  ['the same host spelt in capitals', 'HTTPS://GitHub.com/org', 'https://github.com/org'],
  ['the same site with "www."', 'www.github.com', 'https://github.com/x'],
  ['the same host with another port', 'github.com', 'https://github.com:8443/x'],
  ['the same host ending in a dot', 'https://github.com/x', 'https://github.com./x'],
  ['the same host written with a look-alike letter', `g${CYRILLIC_I}thub.com`, 'https://github.com/'],
  ['a name in another script that it opens', 'пример.рф', 'https://пример.рф/'],
  ['an e-mail address at the host', 'security@github.com', 'https://github.com/security'],
];

// Texts that read as an address on another host: [why, text, href, the host the reader sees].
const ASKS_FIRST = [
  ['an address', 'https://github.com/org/repo', 'https://evil.example/steal', 'github.com'],
  ['a host that only starts like it', 'http://github.com', 'https://github.com.evil.example/', 'github.com'],
  ['an address without a scheme', 'www.github.com/org', 'https://evil.example/', 'www.github.com'],
  ['a bare host', 'docs.example', 'https://evil.example/', 'docs.example'],
  ['a bare host and path', 'github.com/x', 'https://evil.example/', 'github.com'],
  ['a host in capitals', 'GITHUB.COM', 'https://evil.example/', 'github.com'],
  ['a host in brackets', '<github.com>', 'https://evil.example/', 'github.com'],
  ['an IPv4 address', '192.168.0.1', 'https://evil.example/', '192.168.0.1'],
  ['a local address', 'localhost:3000', 'https://evil.example/', 'localhost'],
  ['a single name with a scheme', 'https://intranet/', 'https://evil.example/', 'intranet'],
  ['a full-width colon', 'https\uFF1A//github.com', 'https://evil.example/', 'github.com'],
  ['a full-width dot', 'github\uFF0Ecom', 'https://evil.example/', 'github.com'],
  ['an ideographic full stop', 'github\u3002com', 'https://evil.example/', 'github.com'],
  ['a look-alike colon', 'https\u2236//github.com', 'https://evil.example/', 'github.com'],
  ['a zero-width space', 'git\u200Bhub.com', 'https://evil.example/', 'github.com'],
  ['a soft hyphen', 'github\u00AD.com', 'https://evil.example/', 'github.com'],
  ['direction marks', '\u200Fgithub.com\u200E', 'https://evil.example/', 'github.com'],
  ['a direction isolate', '\u2066github.com\u2069', 'https://evil.example/', 'github.com'],
  ['non-breaking spaces', '\u00A0https:\u00A0//github.com\u00A0', 'https://evil.example/', 'github.com'],
  ['spaces around its dots', 'github . com', 'https://evil.example/', 'github.com'],
  ['a Cyrillic letter', `g${CYRILLIC_I}thub.com`, 'https://evil.example/', 'github.com'],
  ['Cyrillic capitals', 'GITHU\u0412.\u0421\u041EM', 'https://evil.example/', 'github.com'],
  ['a Greek letter in the scheme', 'htt\u03C1s://github.com', 'https://evil.example/', 'github.com'],
  ['a look-alike text opening its own look-alike host', `g${CYRILLIC_I}thub.com`, `https://g${CYRILLIC_I}thub.com/`,
    'github.com', 'xn--gthub-n2e.com'],
  ['a Latin text opening a look-alike host', 'github.com', `https://g${CYRILLIC_I}thub.com/`, 'github.com',
    'xn--gthub-n2e.com'],
  ['user information that reads as a host', 'https://github.com@evil.example/', 'https://github.com@evil.example/',
    'github.com'],
  ['user information without a scheme', 'github.com@evil.example', 'https://evil.example/', 'github.com'],
  ['a look-alike slash before user information', 'https://github.com\u2215login@evil.example/',
    'https://github.com\u2215login@evil.example/', 'github.com'],
  ['an address in another script', 'пример.рф', 'https://evil.example/', 'пример.рф'],
  ['many unseen characters before it', `${'\u200B'.repeat(10_000)}github.com`, 'https://evil.example/', 'github.com'],
  ['an address longer than what is read, then words', `https://github.com/${'x'.repeat(5_000)} and more`,
    'https://evil.example/', 'github.com'],
];

describe('a link whose text reads as an address of another host', () => {
  it.each(OPENS_AT_ONCE)('%s: opens at one click', async (_, text, href) => {
    press(href, text);
    await settle();
    expect(dialogShown()).toBe(false);
    expect(opened()).toEqual([new URL(href).href]);
  });

  it.each(ASKS_FIRST)('%s: opens only once confirmed, the real host named', async (_, text, href, shown,
    real = new URL(href).hostname) => {
    press(href, text);
    await settle();
    const asked = await answerDialog(null);
    expect(asked.message).toBe(`This link reads ${shown} but opens ${real}. Open ${real}?`);
    await settle();
    expect(opened()).toEqual([]);

    press(href, text, 'middle');
    expect((await answerDialog([])).message).toBe(asked.message);
    await settle();
    expect(opened()).toEqual([new URL(href).href]);
  });
});

describe('a link dragged out of the window', () => {
  const drag = (href, text) => {
    const event = new Event('dragstart', { bubbles: true, cancelable: true });
    linkInside(href, text).dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    ['a link that opens at once', 'https://example.com/docs', 'the docs', false],
    ['a link that asks first', 'https://evil.example/', `g${CYRILLIC_I}thub.com`, true],
    ['an in-page link', '#top', 'top', true],
    ['a link that is not on the web', 'docs/readme.md', 'readme', true],
  ])('%s: dragged %s', (_, href, text, refused) => {
    expect(drag(href, text)).toBe(refused);
  });
});

describe('a link\'s hover text', () => {
  it.each([
    ['https://example.com/a?b=1#c', 'https://example.com/a?b=1#c'],
    ['HTTPS://Example.com/A', 'https://example.com/A'],
    ['https://github.com@evil.example/', 'https://evil.example/'],
    ['https://user:secret@evil.example/x', 'https://evil.example/x'],
    ['#top', '#top'],
    ['docs/readme.md', 'docs/readme.md'],
  ])('%s: %s', (href, hover) => {
    expect(hoverTextOf(href)).toBe(hover);
  });
});
