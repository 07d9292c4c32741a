// The pins sheet at the foot of a project's column: the project's pins grouped by type, with a
// count on the header's pins button. Every drawing leaves the sheet shown with only its header
// until the user opens it. Pin texts come from Claude's output and go in as text only.
import { el } from '../foundation/dom.js';
import { translate } from '../i18n/index.js';
import { tagForUrl } from '../requests/markers.js';
import { activeProjectId } from './state.js';

const GROUPS = [
  { type: 'VERSION', icon: '🏷️', labelKey: 'pin_type_version', colour: 'version' },
  { type: 'BUILD', icon: '📦', labelKey: 'pin_type_build', colour: 'build' },
  { type: 'LINK', icon: '🔗', labelKey: 'pin_type_link', colour: 'link' },
  { type: 'NOTE', icon: '📝', labelKey: 'pin_type_note', colour: 'note' },
  { type: 'FILE', icon: '📁', labelKey: 'pin_type_file', colour: 'file' },
  { type: 'CRED', icon: '🔑', labelKey: 'pin_type_cred', colour: 'cred' },
];

// A Map, not a plain object: a stored tag such as "constructor" must not find an inherited member.
const LINK_TAGS = new Map([
  ['playstore', { icon: '📱', labelKey: 'pin_tag_playstore' }],
  ['appstore', { icon: '🍎', labelKey: 'pin_tag_appstore' }],
  ['website', { icon: '🌐', labelKey: 'pin_tag_website' }],
  ['firebase', { icon: '🔥', labelKey: 'pin_tag_firebase' }],
  ['github', { icon: '🐙', labelKey: 'pin_tag_github' }],
]);

// Thousands of pins of one type would make every redraw of the sheet slow; the rest are counted.
export const MAX_PINS_PER_GROUP = 50;

const HIDDEN_CRED = '••••••••';

const mainSheet = () => document.getElementById('main-pins-sheet');

// The badge of the column (main column or side panel) that holds the sheet.
function badgeOf(sheet) {
  const column = sheet.closest('.panel-column') ?? sheet.closest('.main-column');
  return column?.querySelector('.header-pins-btn .pins-badge') ?? null;
}

// An empty badge is not shown.
function setBadge(badge, count) {
  if (badge) badge.textContent = count > 0 ? String(count) : '';
}

// Only web addresses become links; anything else stays plain text.
function webAddress(value) {
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function linkOrText(className, label, target) {
  const href = webAddress(target);
  if (!href) return el('span', { className, text: label });
  return el('a', { className, text: label, attrs: { href, target: '_blank', rel: 'noopener noreferrer' } });
}

function credContent(value) {
  const shown = el('span', { className: 'pin-cred-value', text: value, style: { display: 'none' } });
  const hidden = el('span', { className: 'pin-cred-hidden', text: HIDDEN_CRED });
  const toggle = el('button', {
    className: 'pin-cred-toggle',
    type: 'button',
    text: translate('pin_show_cred'),
    on: {
      click: (event) => {
        event.stopPropagation();
        const reveal = shown.style.display === 'none';
        shown.style.display = reveal ? '' : 'none';
        hidden.style.display = reveal ? 'none' : '';
        toggle.textContent = translate(reveal ? 'pin_hide_cred' : 'pin_show_cred');
      },
    },
  });
  return [hidden, shown, toggle];
}

// A stored tag is the pin's own word for its link: when it is not one of ours there is no chip,
// whatever the address says.
function linkTag(pin, content) {
  return pin.tag || tagForUrl(content);
}

function linkContent(pin) {
  const { content } = pin;
  const tag = linkTag(pin, content);
  const known = LINK_TAGS.get(tag);
  const chip = known
    ? el('span', { className: `pin-tag pin-tag-${tag}`, text: `${known.icon} ${translate(known.labelKey)}` })
    : null;
  return [chip, linkOrText('pin-link', content, content)];
}

function pinContent(pin, type) {
  const { content } = pin;
  if (type === 'BUILD') {
    const kind = pin.description || 'debug';
    return [
      el('span', { className: 'pin-build-label', text: `${kind.toUpperCase()} APK` }),
      linkOrText('pin-link', translate('pin_build_download'), content),
    ];
  }
  if (type === 'LINK') return linkContent(pin);
  if (type === 'CRED') return credContent(content);
  return [el('span', { className: 'pin-text', text: content })];
}

function pinItem(pin, type, deleteAction) {
  const { description } = pin;
  const body = el('div', { className: 'pin-body' }, [
    el('div', { className: 'pin-content' }, pinContent(pin, type)),
    description ? el('div', { className: 'pin-description', text: description }) : null,
  ]);
  const remove = el('button', {
    className: 'pin-delete',
    type: 'button',
    text: '✕',
    title: translate('pin_delete_title'),
    on: { click: () => deleteAction(pin.id) },
  });
  return el('div', { className: 'pin-item' }, [body, remove]);
}

function groupItems(group, pins, deleteAction) {
  const drawn = pins.slice(0, MAX_PINS_PER_GROUP).map((pin) => pinItem(pin, group.type, deleteAction));
  const rest = pins.length - drawn.length;
  if (rest > 0) drawn.push(el('div', { className: 'pin-group-more', text: translate('pin_group_more', { count: rest }) }));
  return drawn;
}

function groupElement(group, pins, deleteAction) {
  const items = el('div', { className: 'pin-group-items' }, groupItems(group, pins, deleteAction));
  const header = el('div', { className: `pin-group-header ${group.colour}` }, [
    el('span', { className: 'pin-group-icon', text: group.icon }),
    el('span', { className: 'pin-group-label', text: translate(group.labelKey) }),
    el('span', { className: 'pin-group-count', text: String(pins.length) }),
    el('span', { className: 'pin-group-arrow', text: '▼' }),
  ]);
  header.addEventListener('click', () => {
    header.classList.toggle('collapsed');
    items.classList.toggle('collapsed');
  });
  return el('div', { className: 'pin-group' }, [header, items]);
}

// The main sheet serves whichever project is shown: a hidden sheet keeps no pins of the project it
// showed before, or its pins button would show them (credentials and delete buttons included)
// for another project.
function emptySheet(sheet) {
  sheet.classList.remove('visible');
  sheet.querySelector('.pins-list')?.replaceChildren();
  const count = sheet.querySelector('.pins-count');
  if (count) count.textContent = '0';
  setBadge(badgeOf(sheet), 0);
}

// pins: [{ id, type, content, description, tag }] oldest first, their texts text or missing, as the
// pins listener reads them; deleteAction(pinId).
export function renderPinsSheet(pins, deleteAction, sheet = mainSheet()) {
  if (!sheet) return;
  if (!Array.isArray(pins) || pins.length === 0) {
    emptySheet(sheet);
    return;
  }
  const list = sheet.querySelector('.pins-list');
  const count = sheet.querySelector('.pins-count');
  if (count) count.textContent = String(pins.length);
  setBadge(badgeOf(sheet), pins.length);
  list?.replaceChildren();
  for (const group of GROUPS) {
    const members = pins.filter((pin) => (pin.type || 'NOTE') === group.type);
    if (members.length > 0) list?.append(groupElement(group, members, deleteAction));
  }
  sheet.classList.add('visible', 'collapsed');
}

export function hidePinsSheet(sheet = mainSheet()) {
  if (sheet) emptySheet(sheet);
}

// The main column's pins button (for the shown project only) and sheet header; a panel's are made
// with the panel.
export function wireMainPinsSheet() {
  const sheet = mainSheet();
  document.getElementById('main-pins-btn')?.addEventListener('click', () => {
    if (activeProjectId) sheet?.classList.toggle('visible');
  });
  sheet?.querySelector('.pins-header')?.addEventListener('click', () => sheet.classList.toggle('collapsed'));
}
