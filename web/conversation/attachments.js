// The one local file that a prompt may carry: the main input bar's page-wide slot (it stays when
// another project is shown) and each side panel's own slot. The file is never uploaded; the
// prompt names its path.
import { openDialog } from '../foundation/bridge.js';
import { pageElements } from '../foundation/elements.js';
import { panelElements } from './state.js';

const IMAGE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'heic', 'heif', 'svg']);

let mainStagedFile = null;

export function isImageFileName(name) {
  const text = String(name ?? '');
  const extension = text.slice(text.lastIndexOf('.') + 1).toLowerCase();
  return IMAGE_EXTENSIONS.has(extension);
}

// A path from Windows or from here: the name is what follows the last separator of either kind.
export function stagedFileFromPath(path) {
  const text = String(path);
  return { name: text.split(/[/\\]/).pop(), path: text };
}

export function mainStagedAttachment() {
  return mainStagedFile;
}

export function stageAttachment(file) {
  mainStagedFile = file;
  // The line shows the file icon and the name, never a preview, also for an image.
  const { stagedPreview, stagedName } = pageElements;
  if (stagedName) stagedName.textContent = file.name;
  if (stagedPreview) stagedPreview.style.display = '';
}

export function clearStagedAttachment() {
  mainStagedFile = null;
  const { stagedPreview, stagedName } = pageElements;
  if (stagedName) stagedName.textContent = '';
  if (stagedPreview) stagedPreview.style.display = 'none';
}

export function stagePanelAttachment(projectId, file) {
  const panel = panelElements.get(projectId);
  if (!panel) return;
  panel.stagedFile = file;
  panel.stagedName.textContent = `📎 ${file.name}`;
  panel.stagedPreview.classList.add('visible');
}

export function clearPanelAttachment(projectId) {
  const panel = panelElements.get(projectId);
  if (!panel) return;
  panel.stagedFile = null;
  panel.stagedName.textContent = '';
  panel.stagedPreview.classList.remove('visible');
}

// The dialog answers with a path, an object carrying one, or nothing when cancelled.
function chosenPath(answer) {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object' && typeof answer.path === 'string') return answer.path;
  return null;
}

async function pickFile(stage, consoleText) {
  try {
    const path = chosenPath(await openDialog({ multiple: false, directory: false }));
    if (path) stage(stagedFileFromPath(path));
  } catch (error) {
    console.error(consoleText, error);
  }
}

export function pickMainAttachment() {
  return pickFile(stageAttachment, 'File dialog error:');
}

export function pickPanelAttachment(projectId) {
  return pickFile((file) => stagePanelAttachment(projectId, file), 'Panel file dialog error:');
}

// Files dropped anywhere in the window, also over a side panel, go to the main slot; only the
// first of several is kept.
export function handleFileDrop(payload) {
  pageElements.promptInput?.closest('.input-bar')?.classList.remove('drag-over');
  const paths = Array.isArray(payload) ? payload : payload?.paths;
  if (!Array.isArray(paths) || paths.length === 0) return;
  stageAttachment(stagedFileFromPath(paths[0]));
}
