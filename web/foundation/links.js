import { openUrl } from './bridge.js';

// One click handler on the document. Web addresses go to the system browser;
// in-page "#" links are left to their own handlers; any other address would
// navigate the window away from the page and end all of its state, so it is
// not followed.
export function handleLinkClick(event) {
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link) return;
  const href = link.getAttribute('href');
  if (href.startsWith('#')) return;
  event.preventDefault();
  if (href.startsWith('http://') || href.startsWith('https://')) {
    openUrl(href).catch(() => {});
  }
}
