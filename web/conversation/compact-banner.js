// The banner that recommends compaction once a project's context counter reaches 40,000
// characters, until the user closes it; the main column's follows the shown project, a side
// panel's its own project.
import { translate } from '../i18n/index.js';
import { activeProjectId, panelElements, tabStates } from './state.js';

export const COMPACT_THRESHOLD = 40_000;

function setBanner({ banner, text, action }, due) {
  if (!banner) return;
  banner.style.display = due ? 'flex' : 'none';
  if (!due) return;
  if (text) text.textContent = translate('compact_banner_text');
  if (action) action.textContent = translate('compact_banner_action');
}

function mainBanner() {
  return {
    banner: document.getElementById('compact-banner'),
    text: document.getElementById('compact-banner-text'),
    action: document.getElementById('compact-banner-action'),
  };
}

export function updateCompactBanner(projectId) {
  const state = tabStates.get(projectId);
  if (!state) return;
  const due = state.charCount >= COMPACT_THRESHOLD && !state.compactDismissed;
  if (projectId === activeProjectId) setBanner(mainBanner(), due);
  const panel = panelElements.get(projectId);
  if (panel) setBanner({ banner: panel.compactBanner, text: panel.compactBannerText, action: panel.compactBannerAction }, due);
}

// No project shown: no banner in the main column.
export function hideMainCompactBanner() {
  setBanner(mainBanner(), false);
}
