import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { handleLinkClick } from './links.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';

let bridge;

beforeEach(() => {
  bridge = installFakeBridge({ commands: { 'plugin:shell|open': () => null } });
  document.addEventListener('click', handleLinkClick);
});

afterEach(() => {
  document.removeEventListener('click', handleLinkClick);
  bridge.uninstall();
  document.body.replaceChildren();
});

// Clicks the innermost element of a link with the given address.
function clickLink(href) {
  const link = document.createElement('a');
  if (href !== null) link.setAttribute('href', href);
  const inner = document.createElement('strong');
  inner.textContent = 'link';
  link.append(inner);
  document.body.append(link);
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  inner.dispatchEvent(click);
  return click.defaultPrevented;
}

describe('handleLinkClick', () => {
  it.each([
    ['https://example.com/a?b=1', true, true],
    ['http://example.com', true, true],
    ['#', false, false],
    ['#section', false, false],
    ['docs/readme.md', true, false],
    ['file:///etc/passwd', true, false],
    [null, false, false],
  ])('%s: navigation cancelled %s, system browser %s', (href, cancelled, opened) => {
    expect(clickLink(href)).toBe(cancelled);
    expect(bridge.argsOf('plugin:shell|open')).toEqual(opened ? [{ path: href }] : []);
  });

  it('does not report a browser that fails to open', async () => {
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { 'plugin:shell|open': () => { throw 'refused'; } } });
    expect(clickLink('https://example.com')).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.argsOf('plugin:shell|open')).toEqual([{ path: 'https://example.com' }]);
  });
});
