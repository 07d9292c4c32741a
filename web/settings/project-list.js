// The Projects section of the settings panel: the projects this desktop serves, copies listed
// right under the project they were made from. Rebuilt from the registry at every projects
// snapshot, so it shows what the store reports, not what the user has just clicked.
import { el } from '../foundation/dom.js';
import { translate } from '../i18n/index.js';
import { projectRegistry } from '../conversation/state.js';
import { hasCopyNumber } from './project-names.js';

// Projects of one folder form a group; a trailing "/" does not make another folder.
function folderGroup(path) {
  let end = (path ?? '').length;
  while (end > 0 && path[end - 1] === '/') end -= 1;
  return (path ?? '').slice(0, end);
}

// A numbered name is listed as a copy only where its group also holds an unnumbered one.
function groupProjects(registry) {
  const groups = new Map(); // folder group -> project ids in registry order
  for (const [projectId, entry] of registry) {
    const key = folderGroup(entry.path);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(projectId);
  }
  const copies = new Set();
  for (const members of groups.values()) {
    const named = members.map((projectId) => hasCopyNumber(registry.get(projectId).name));
    if (members.length < 2 || named.every(Boolean)) continue;
    members.forEach((projectId, index) => named[index] && copies.add(projectId));
  }
  return { groups, copies };
}

// The list in display order: [{ projectId, entry, copy }].
export function projectListOrder(registry) {
  const { groups, copies } = groupProjects(registry);
  const listed = new Set();
  const order = [];
  const add = (projectId, copy) => {
    listed.add(projectId);
    order.push({ projectId, entry: registry.get(projectId), copy });
  };
  for (const [projectId, entry] of registry) {
    if (listed.has(projectId) || copies.has(projectId)) continue;
    add(projectId, false);
    for (const member of groups.get(folderGroup(entry.path))) {
      if (copies.has(member) && !listed.has(member)) add(member, true);
    }
  }
  return order;
}

function itemButton(symbol, titleKey, onClick) {
  return el('button', {
    className: 'settings-project-btn',
    type: 'button',
    text: symbol,
    title: translate(titleKey),
    dataset: { i18nTitle: titleKey },
    on: { click: onClick },
  });
}

function projectInfo({ projectId, entry, copy }) {
  const name = el('div', { className: 'settings-project-name' }, [
    copy ? el('span', { className: 'settings-clone-prefix', text: 'ㄴ' }) : null,
    entry.name || projectId,
  ]);
  if (copy) return el('div', { className: 'settings-project-info' }, [name]);
  const folder = entry.path
    ? el('div', { className: 'settings-project-path', text: entry.path })
    : el('div', { className: 'settings-project-path', text: translate('settings_no_path'), dataset: { i18n: 'settings_no_path' } });
  return el('div', { className: 'settings-project-info' }, [name, folder]);
}

function projectItem(item, actions) {
  const { projectId, entry, copy } = item;
  return el('div', { className: copy ? 'settings-project-item settings-project-clone' : 'settings-project-item' }, [
    projectInfo(item),
    itemButton('\u29C9', 'project_clone_title', () => actions.cloneProject(projectId, entry)),
    itemButton('\u270E', 'project_edit_title', () => actions.editProject(projectId, entry)),
    itemButton('\u2715', 'project_delete_title', () => actions.deleteProject(projectId, entry.name || projectId)),
  ]);
}

// `actions`: { cloneProject, editProject, deleteProject }, bound to each item's buttons.
export function renderProjectListWith(actions) {
  const list = document.getElementById('settings-project-list');
  if (!list) return;
  list.replaceChildren(...projectListOrder(projectRegistry).map((item) => projectItem(item, actions)));
}
