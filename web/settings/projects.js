// Project management from the settings panel: add, edit, clone and delete the projects that this
// desktop serves. What the desktop then does with a project (tab, listeners) follows from the
// projects listener, which sees every change made here.
import { showFormDialog } from '../foundation/dialog.js';
import { translate } from '../i18n/index.js';
import { projectRegistry } from '../conversation/state.js';
import { installAccountHooks } from '../account/hooks.js';
import { currentUser } from '../account/session.js';
import { localDesktopId } from '../account/desktop.js';
import { failureLine } from '../account/failure-text.js';
import { stopServing } from '../account/projects-listener.js';
import { isProjectRunning } from '../requests/runs.js';
import { requestQueues } from '../requests/queue.js';
import { cloneName } from './project-names.js';
import { renderProjectListWith } from './project-list.js';
import { clearOutcome, reportOutcome } from './outcome.js';
import { addProjectDoc, countProjects, deleteProjectWithData, updateProjectDoc } from './project-store.js';

// Per user, counted over all of the user's desktops.
export const PROJECT_LIMIT = 30;

// Reasons of refusals that the page decides itself (keys of the tables).
const refusals = {
  // Claude Code would otherwise run in a folder taken relative to wherever the program was started.
  relativeFolder: 'settings_folder_not_absolute',
  noFolder: 'settings_project_no_folder',
  // A deleted project's run could write neither its answer nor its end, and nothing could stop it.
  stillWorking: 'settings_project_still_working',
};

const OUTCOME_LINE = 'settings-project-outcome';

const succeeded = (key, params) => reportOutcome(OUTCOME_LINE, () => translate(key, params));
const failed = (key, error) =>
  reportOutcome(OUTCOME_LINE, () => translate(key, { error: failureLine(error) }), { failed: true });
const refused = (key, reasonKey) =>
  reportOutcome(OUTCOME_LINE, () => translate(key, { error: translate(reasonKey) }), { failed: true });

const isAbsoluteFolder = (path) => path.startsWith('/');

// True when one more project may be made; otherwise the user has been told why.
async function belowProjectLimit(uid, titleKey, failureKey) {
  let count;
  try {
    count = await countProjects(uid);
  } catch (error) {
    failed(failureKey, error);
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
    refused('settings_add_failed', refusals.relativeFolder);
    return;
  }
  try {
    await addProjectDoc(uid, localDesktopId, { name, path });
    succeeded('settings_project_added', { name });
  } catch (error) {
    failed('settings_add_failed', error);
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
    refused('settings_edit_failed', refusals.relativeFolder);
    return;
  }
  try {
    await updateProjectDoc(projectId, { name, path });
    succeeded('settings_project_updated', { name });
  } catch (error) {
    failed('settings_edit_failed', error);
  }
}

// The copy gets the folder only: no session, messages or pins.
export async function cloneProject(projectId, entry) {
  const uid = currentUser?.uid;
  if (!uid) return;
  if (!entry.path) {
    refused('settings_clone_failed', refusals.noFolder);
    return;
  }
  if (!(await belowProjectLimit(uid, 'project_clone_title', 'settings_clone_failed'))) return;
  const name = cloneName(entry, projectRegistry.values());
  try {
    await addProjectDoc(uid, localDesktopId, { name, path: entry.path });
    succeeded('settings_project_cloned', { name });
  } catch (error) {
    failed('settings_clone_failed', error);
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
    refused('settings_edit_failed', refusals.stillWorking);
    return;
  }
  stopServing(projectId);
  try {
    await deleteProjectWithData(projectId);
    succeeded('settings_project_deleted', { name });
  } catch (error) {
    failed('settings_edit_failed', error);
  }
}

export function renderProjectList() {
  renderProjectListWith({ cloneProject, editProject, deleteProject });
}

export function initProjectManagement() {
  installAccountHooks({ renderProjectList, clearProjectOutcome: () => clearOutcome(OUTCOME_LINE) });
  document.getElementById('settings-add-project')?.addEventListener('click', createProject);
}
