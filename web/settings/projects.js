// Project management from the settings panel: add, edit, clone and delete the projects that this
// desktop serves. What the desktop then does with a project (tab, listeners) follows from the
// projects listener, which sees every change made here.
import { showFormDialog } from '../foundation/dialog.js';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { projectRegistry } from '../conversation/state.js';
import { installAccountHooks } from '../account/hooks.js';
import { currentUser } from '../account/session.js';
import { localDesktopId } from '../account/desktop.js';
import { failureText } from '../account/failure-text.js';
import { stopServing } from '../account/projects-listener.js';
import { isProjectRunning } from '../requests/runs.js';
import { requestQueues } from '../requests/queue.js';
import { cloneName } from './project-names.js';
import { renderProjectListWith } from './project-list.js';
import { addProjectDoc, countProjects, deleteProjectWithData, updateProjectDoc } from './project-store.js';

// Per user, counted over all of the user's desktops.
export const PROJECT_LIMIT = 30;

// Reasons of refusals that the page decides itself (fixed English, like the store's own errors).
export const refusals = {
  // Claude Code would otherwise run in a folder taken relative to wherever the program was started.
  relativeFolder: 'the project folder must be an absolute path',
  noFolder: 'the project has no folder',
  // A deleted project's run could write neither its answer nor its end, and nothing could stop it.
  stillWorking: 'stop its running request first',
};

const log = (key, params) => appendSystemLog(translate(key, params));

const isAbsoluteFolder = (path) => path.startsWith('/');

// True when one more project may be made; otherwise the user has been told why.
async function belowProjectLimit(uid, titleKey, failureKey) {
  let count;
  try {
    count = await countProjects(uid);
  } catch (error) {
    log(failureKey, { error: failureText(error) });
    return false;
  }
  if (count < PROJECT_LIMIT) return true;
  await showFormDialog(translate(titleKey), [], translate('project_limit_reached', { max: PROJECT_LIMIT }), 'OK');
  return false;
}

export async function createProject() {
  const uid = currentUser?.uid;
  if (!uid) return;
  if (!(await belowProjectLimit(uid, 'newProjectTitle', 'settings_add_failed'))) return;
  const values = await showFormDialog(translate('newProjectTitle'), [
    { label: translate('settings_project_name_prompt'), placeholder: '' },
    { label: translate('settings_project_path_prompt'), placeholder: '/path/to/project', folderPicker: true },
  ], '', translate('settings_add_project_confirm'), translate('dialog_cancel'));
  const [name, path] = values ?? [];
  if (!name || !path) return;
  if (!isAbsoluteFolder(path)) {
    log('settings_add_failed', { error: refusals.relativeFolder });
    return;
  }
  try {
    await addProjectDoc(uid, localDesktopId, { name, path });
    log('settings_project_added', { name });
  } catch (error) {
    log('settings_add_failed', { error: failureText(error) });
  }
}

// An emptied folder is written as such: the project then has no message listener.
export async function editProject(projectId, entry) {
  const values = await showFormDialog(translate('project_edit_title'), [
    { label: translate('settings_project_name_prompt'), value: entry.name ?? '' },
    { label: translate('settings_project_path_edit_prompt'), value: entry.path || '', folderPicker: true },
  ], '', translate('dialog_save'), translate('dialog_cancel'));
  if (!values) return;
  const [name, path] = values;
  if (path && !isAbsoluteFolder(path)) {
    log('settings_edit_failed', { error: refusals.relativeFolder });
    return;
  }
  try {
    await updateProjectDoc(projectId, { name, path });
    log('settings_project_updated', { name });
  } catch (error) {
    log('settings_edit_failed', { error: failureText(error) });
  }
}

// The copy gets the folder only: no session, messages or pins.
export async function cloneProject(projectId, entry) {
  const uid = currentUser?.uid;
  if (!uid) return;
  if (!entry.path) {
    log('settings_clone_failed', { error: refusals.noFolder });
    return;
  }
  if (!(await belowProjectLimit(uid, 'project_clone_title', 'settings_clone_failed'))) return;
  const name = cloneName(entry, projectRegistry.values());
  try {
    await addProjectDoc(uid, localDesktopId, { name, path: entry.path });
    log('settings_project_cloned', { name });
  } catch (error) {
    log('settings_clone_failed', { error: failureText(error) });
  }
}

function hasWorkGoing(projectId) {
  return isProjectRunning(projectId) || (requestQueues.get(projectId)?.length ?? 0) > 0;
}

// The project stops being served here first; its tab goes when the projects listener reports the
// removal. Its conversation, pins, history and schedules are deleted with it.
export async function deleteProject(projectId, name) {
  const confirmed = await showFormDialog(translate('project_delete_title'), [],
    translate('settings_delete_confirm', { name }), translate('project_delete_title'), translate('dialog_cancel'));
  if (!confirmed) return;
  if (hasWorkGoing(projectId)) {
    log('settings_edit_failed', { error: refusals.stillWorking });
    return;
  }
  stopServing(projectId);
  try {
    await deleteProjectWithData(projectId);
    log('settings_project_deleted', { name });
  } catch (error) {
    log('settings_edit_failed', { error: failureText(error) });
  }
}

export function renderProjectList() {
  renderProjectListWith({ cloneProject, editProject, deleteProject });
}

export function initProjectManagement() {
  installAccountHooks({ renderProjectList });
  document.getElementById('settings-add-project')?.addEventListener('click', createProject);
}
