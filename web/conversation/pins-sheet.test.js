// The pins sheet as the user sees it: groups, chips, hidden credentials, the count badge and the
// sheet's shown, collapsed and hidden states, in the page's real markup.
import { describe, it, expect, beforeEach, vi } from 'vitest';
import { loadConversationView, addProjects } from './test-fixture.js';
import { loadPageMarkup } from '../test-support/page-markup.js';

vi.mock('../foundation/firebase.js', () => ({ db: {}, storage: {}, auth: {} }));

let view;
let sheetModule;
let deleted;
const deleteAction = (id) => deleted.push(id);

const sheet = () => document.getElementById('main-pins-sheet');
const badge = () => document.querySelector('#main-pins-btn .pins-badge');
const groups = () => [...sheet().querySelectorAll('.pin-group-header .pin-group-label')].map((label) => label.textContent);
const items = () => [...sheet().querySelectorAll('.pin-item .pin-content')].map((content) => content.textContent);
const sheetState = () => ['visible', 'collapsed'].filter((name) => sheet().classList.contains(name));

beforeEach(async () => {
  view = await loadConversationView();
  loadPageMarkup();
  sheetModule = await import('./pins-sheet.js');
  (await import('./index.js')).initConversationView();
  addProjects(view.state, [['A', 'Alpha', '/a'], ['B', 'Beta', '/b']]);
  view.tabs.renderTabs();
  view.tabs.showProject('A');
  deleted = [];
});

const render = (pins, target) => sheetModule.renderPinsSheet(pins, deleteAction, target);

describe('drawing', () => {
  it('groups in the fixed order whatever the delivery order, counting every pin; unknown types are not drawn', () => {
    render([
      { id: '1', type: 'NOTE', content: 'n' },
      { id: '2', type: 'LINK', content: 'https://example.org' },
      { id: '3', type: 'VERSION', content: '1.0' },
      { id: '4', content: 'typeless' },
      { id: '5', type: 'SECRET', content: 'x' },
    ]);
    expect(groups()).toEqual(['Versions', 'Links', 'Notes']);
    expect(items()).toEqual(['1.0', 'https://example.org', 'n', 'typeless']);
    expect(sheet().querySelector('.pins-count').textContent).toBe('5');
    expect(badge().textContent).toBe('5');
    expect(sheetState()).toEqual(['visible', 'collapsed']);
  });

  const links = [
    ['a stored tag', { tag: 'website', content: 'https://example.org' }, '🌐 Website'],
    ['a Play store address without tag', { content: 'https://play.google.com/store/apps/details?id=x' }, '📱 Play Store'],
    ['another host', { content: 'https://example.org' }, null],
    ['an unknown stored tag on a GitHub address', { tag: 'gitlab', content: 'https://github.com/o/r' }, null],
    // Names that every plain object answers to.
    ['the stored tag constructor', { tag: 'constructor', content: 'https://github.com/o/r' }, null],
    ['the stored tag __proto__', { tag: '__proto__', content: 'https://example.org' }, null],
    ['the stored tag toString', { tag: 'toString', content: 'https://example.org' }, null],
  ];
  for (const [name, pin, chip] of links) {
    it(`a LINK pin with ${name} shows ${chip ?? 'no chip'}`, () => {
      render([{ id: 'l', type: 'LINK', ...pin }]);
      expect(sheet().querySelector('.pin-tag')?.textContent ?? null).toBe(chip);
      expect(sheet().querySelector('a.pin-link').getAttribute('href')).toBe(new URL(pin.content).href);
    });
  }

  it('draws at most 50 pins of a group and counts the rest in the interface language', () => {
    const notes = Array.from({ length: 120 }, (_, index) => ({ id: `n${index}`, type: 'NOTE', content: `note ${index}` }));
    render([...notes, { id: 'v', type: 'VERSION', content: '2.0' }]);
    expect(items().length).toBe(51);
    expect(items().slice(-2)).toEqual(['note 48', 'note 49']);
    expect([...sheet().querySelectorAll('.pin-group-count')].map((count) => count.textContent)).toEqual(['1', '120']);
    expect([...sheet().querySelectorAll('.pin-group-more')].map((more) => more.textContent)).toEqual(['+70 more']);
    expect(sheet().querySelector('.pins-count').textContent).toBe('121');
    view.i18n.setLanguage('ko');
    render(notes.slice(0, 51));
    expect(sheet().querySelector('.pin-group-more').textContent).toBe('외 1개 더');
    view.i18n.setLanguage('en');
  });

  it('labels a BUILD pin by its kind, DEBUG APK when empty, and links only a web address', () => {
    render([
      { id: 'b1', type: 'BUILD', content: 'http://127.0.0.1:9199/x.apk', description: '' },
      { id: 'b2', type: 'BUILD', content: 'javascript:alert(1)', description: 'release' },
    ]);
    const labels = [...sheet().querySelectorAll('.pin-build-label')].map((label) => label.textContent);
    expect(labels).toEqual(['DEBUG APK', 'RELEASE APK']);
    const links = [...sheet().querySelectorAll('.pin-link')];
    expect(links.map((link) => [link.tagName, link.textContent])).toEqual([['A', 'Download'], ['SPAN', 'Download']]);
    expect(links[0].getAttribute('target')).toBe('_blank');
  });

  it('sets every pin text as text, never as markup', () => {
    render([{ id: 'h', type: 'NOTE', content: '<img src=x onerror=alert(1)>', description: '<b>d</b>' }]);
    expect(sheet().querySelector('img, b')).toBeNull();
    expect(items()).toEqual(['<img src=x onerror=alert(1)>']);
    expect(sheet().querySelector('.pin-description').textContent).toBe('<b>d</b>');
  });

  it('hides a credential behind eight bullets until Show, and again after Hide', () => {
    render([{ id: 'c', type: 'CRED', content: 's3cret', description: 'key' }]);
    const visibleText = () => [...sheet().querySelectorAll('.pin-content span')]
      .filter((span) => span.style.display !== 'none').map((span) => span.textContent);
    const toggle = sheet().querySelector('.pin-cred-toggle');
    expect([visibleText(), toggle.textContent]).toEqual([['••••••••'], 'Show']);
    toggle.click();
    expect([visibleText(), toggle.textContent]).toEqual([['s3cret'], 'Hide']);
    toggle.click();
    expect([visibleText(), toggle.textContent]).toEqual([['••••••••'], 'Show']);
  });
});

describe('states', () => {
  it('the delete button passes the pin id; deleting the last pin hides the sheet and the badge', () => {
    render([{ id: 'only', type: 'NOTE', content: 'n' }]);
    sheet().querySelector('.pin-delete').click();
    expect(deleted).toEqual(['only']);
    render([]);
    expect(sheetState()).toEqual(['collapsed']);
    expect(badge().textContent).toBe('');
  });

  it('a new pin while the sheet is open collapses it again; groups and the header toggle', () => {
    render([{ id: '1', type: 'NOTE', content: 'n' }]);
    sheet().querySelector('.pins-header').click();
    expect(sheetState()).toEqual(['visible']);
    const header = sheet().querySelector('.pin-group-header');
    header.click();
    expect([header.classList.contains('collapsed'), sheet().querySelector('.pin-group-items').classList.contains('collapsed')]).toEqual([true, true]);
    render([{ id: '1', type: 'NOTE', content: 'n' }, { id: '2', type: 'NOTE', content: 'm' }]);
    expect(sheetState()).toEqual(['visible', 'collapsed']);
  });

  it('the pins button shows and hides the main sheet, and does nothing with no project shown', () => {
    render([{ id: '1', type: 'NOTE', content: 'n' }]);
    const button = document.getElementById('main-pins-btn');
    button.click();
    expect(sheetState()).toEqual(['collapsed']);
    button.click();
    expect(sheetState()).toEqual(['visible', 'collapsed']);
    view.tabs.clearMainColumn();
    expect([sheetState(), badge().textContent]).toEqual([['collapsed'], '']);
    button.click();
    expect(sheetState()).toEqual(['collapsed']);
  });

  it('showing a project without pins after one with pins leaves none of the first one\'s pins to show or delete', () => {
    view.state.tabStates.get('A').pins = [{ id: 'secret', type: 'CRED', content: 's3cret' }, { id: 'n', type: 'NOTE', content: 'n' }];
    view.tabs.showProject('B');
    view.tabs.showProject('A');
    expect(items().length).toBe(2);
    view.tabs.showProject('B');
    document.getElementById('main-pins-btn').click();
    expect(sheetState()).toContain('visible');
    expect(sheet().querySelectorAll('.pin-item, .pin-delete, .pin-cred-value')).toHaveLength(0);
    expect([sheet().querySelector('.pins-count').textContent, badge().textContent]).toEqual(['0', '']);
  });

  it('a LINK pin whose stored tag is an object member name leaves showing and detaching its project working', () => {
    view.state.tabStates.get('B').pins = [{ id: 'l', type: 'LINK', tag: 'constructor', content: 'https://github.com/o/r' }];
    view.tabs.showProject('B');
    expect(view.state.activeProjectId).toBe('B');
    expect([items(), sheet().querySelector('.pin-tag')]).toEqual([['https://github.com/o/r'], null]);
    view.panels.detachProject('B');
    const panelSheet = view.state.panelElements.get('B').pinsSheet;
    expect(panelSheet.querySelector('.pin-content').textContent).toBe('https://github.com/o/r');
  });

  it('a side panel\'s sheet counts on its own header\'s badge', () => {
    view.panels.detachProject('B');
    const panel = view.state.panelElements.get('B');
    render([{ id: '1', type: 'FILE', content: 'src/a.js' }], panel.pinsSheet);
    expect(panel.column.querySelector('.pins-badge').textContent).toBe('1');
    expect(badge().textContent).toBe('');
    sheetModule.hidePinsSheet(panel.pinsSheet);
    expect([panel.pinsSheet.classList.contains('visible'), panel.column.querySelector('.pins-badge').textContent]).toEqual([false, '']);
  });
});
