import { openUrl } from './bridge.js';
import { showConfirmDialog } from './dialog.js';
import { hostsReadIn } from './link-text.js';
import { translate } from '../i18n/index.js';

const WEB_SCHEMES = new Set(['http:', 'https:']);
const MIDDLE_BUTTON = 1;

// The web address a text stands for, read as the web view reads an address: the scheme in any
// case, blanks around it ignored. Null for anything else.
export function webAddress(text) {
  if (typeof text !== 'string') return null;
  try {
    const address = new URL(text.trim());
    return WEB_SCHEMES.has(address.protocol) ? address : null;
  } catch {
    return null;
  }
}

// A link's hover text: where it goes. User information before the host ("github.com@" in
// https://github.com@evil.example/) reads like a host and is not one, so it is left out: the hover
// text starts with the host that opens.
export function hoverTextOf(href) {
  const address = webAddress(href);
  if (!address) return href;
  address.username = '';
  address.password = '';
  return address.href;
}

// "www.github.com" and "github.com." are github.com's own names.
const siteOf = (host) => host.replace(/^www\./, '').replace(/\.$/, '');

// The text as it is drawn: text that the web view hides (a closed disclosure inside the link) is not
// what the reader reads.
const visibleText = (link) => (typeof link.innerText === 'string' ? link.innerText : link.textContent);

// The host that the link's visible text makes a reader expect when the link opens another one.
function otherHostShown(link, target) {
  const read = hostsReadIn(visibleText(link)).find(({ host }) => siteOf(host) !== siteOf(target.hostname));
  return read ? read.shown : null;
}

// A link whose text reads as an address on another host than the one it opens would send the user
// somewhere else than it says: the user sees the real host and decides.
async function openWhenConfirmed(link, target) {
  const shown = otherHostShown(link, target);
  if (shown) {
    const message = translate('link_other_host_confirm', { shown, host: target.hostname });
    if (!(await showConfirmDialog(message, translate('link_other_host_title')))) return;
  }
  openUrl(target.href).catch(() => {});
}

const linkOf = (event) => (event.target instanceof Element ? event.target.closest('a[href]') : null);

// One handler on the document for the clicks on links, the middle button's too (the web view reports
// that as `auxclick`, and would otherwise follow the link on its own). Nothing in the page moves by
// address: in-page "#" links act through their own handlers, and any other address would change the
// page's address or take the window away from the page and end all of its state. So no link is
// followed; a web address goes to the system browser.
function handleLinkClick(event) {
  if (event.type === 'auxclick' && event.button !== MIDDLE_BUTTON) return;
  const link = linkOf(event);
  if (!link) return;
  event.preventDefault();
  const target = webAddress(link.getAttribute('href'));
  if (target) openWhenConfirmed(link, target);
}

// A link dragged out of the window hands its address to whatever it is dropped on, a browser among
// them, with no question asked: only a link that a click would open at once can be dragged.
function handleLinkDrag(event) {
  const link = linkOf(event);
  if (!link) return;
  const target = webAddress(link.getAttribute('href'));
  if (!target || otherHostShown(link, target)) event.preventDefault();
}

// The page's link handlers, on the document (or, in tests, on one element).
export function watchLinks(target) {
  target.addEventListener('click', handleLinkClick);
  target.addEventListener('auxclick', handleLinkClick);
  target.addEventListener('dragstart', handleLinkDrag);
}
