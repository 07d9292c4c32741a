import pageMarkup from '../index.html?raw';

const bodyMarkup = pageMarkup.match(/<body[^>]*>([\s\S]*)<\/body>/)[1];
const rootLanguage = pageMarkup.match(/<html lang="([^"]+)"/)[1];

// Puts the page's real body markup into the test document, so that tests see
// the ids, marks and first-paint classes the window gets (the head's script and
// style sheet are left out).
export function loadPageMarkup() {
  document.documentElement.setAttribute('lang', rootLanguage);
  document.body.className = '';
  document.body.innerHTML = bodyMarkup;
}
