// Files that the phone sends with a request: fetched once from Storage into a temporary file on
// this PC, whose path then goes into the prompt; the Storage copy is removed after the download.
import { deleteObject, getBytes, ref } from 'firebase/storage';
import { storage } from '../foundation/firebase.js';
import { invoke } from '../foundation/bridge.js';

// Opens the prompt of every attachment request, in every interface language.
export const ATTACHMENT_PROMPT_PREFIX = '사용자가 파일을 첨부했습니다: ';

export function attachmentExtension(fileName) {
  const dot = fileName.lastIndexOf('.');
  const extension = dot === -1 ? fileName : fileName.slice(dot + 1);
  return extension || 'png';
}

export function temporaryFileName(fileName, nowMs) {
  return `velmo-img-${nowMs}.${attachmentExtension(fileName)}`;
}

export function attachmentPrompt(path, text) {
  return text ? `${ATTACHMENT_PROMPT_PREFIX}${path}\n\n${text}` : `${ATTACHMENT_PROMPT_PREFIX}${path}`;
}

// Resolves with the local path of the written file. A failed download or write leaves the
// Storage object in place; a failed removal afterwards does not matter to the request.
export async function downloadAttachment(storagePath, fileName) {
  const object = ref(storage, storagePath);
  const bytes = new Uint8Array(await getBytes(object));
  const path = await invoke('write_temp_file', {
    fileName: temporaryFileName(fileName, Date.now()),
    data: Array.from(bytes),
  });
  await deleteObject(object).catch(() => {});
  return path;
}
