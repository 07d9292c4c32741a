import { openUrl } from './bridge.js';
import { showConfirmDialog } from './dialog.js';
import { translate } from '../i18n/index.js';

const WEB_SCHEMES = new Set(['http:', 'https:']);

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

// A link's visible text that reads as a web address, written with its scheme or starting "www.".
function shownAddress(link) {
  const text = link.textContent.trim();
  return webAddress(/^www\./i.test(text) ? `https://${text}` : text);
}

// A link whose text reads as an address on another host than the one it opens would send the user
// somewhere else than it says: the user sees the real host and decides.
async function openWhenConfirmed(link, target) {
  const shown = shownAddress(link);
  if (shown && shown.hostname !== target.hostname) {
    const message = translate('link_other_host_confirm', { shown: shown.hostname, host: target.hostname });
    if (!(await showConfirmDialog(message, translate('link_other_host_title')))) return;
  }
  openUrl(target.href).catch(() => {});
}

// One handler on the document for the clicks on links. Nothing in the page moves by address:
// in-page "#" links act through their own handlers, and any other address would change the page's
// address or take the window away from the page and end all of its state. So no link is followed;
// a web address goes to the system browser.
export function handleLinkClick(event) {
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link) return;
  event.preventDefault();
  const target = webAddress(link.getAttribute('href'));
  if (target) openWhenConfirmed(link, target);
}
