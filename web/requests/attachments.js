// Files that the phone sends with a request: fetched from Storage into a temporary file on this
// PC, whose path then goes into the prompt. The Storage copy is removed once the request has left
// the queue: until then a reloaded page may need to fetch it again.
import { addDoc, serverTimestamp } from 'firebase/firestore';
import { deleteObject, getBytes, getMetadata, ref } from 'firebase/storage';
import { storage } from '../foundation/firebase.js';
import { invoke } from '../foundation/bridge.js';
import { appendSystemLog } from '../conversation/render.js';
import { translate } from '../i18n/index.js';
import { failureText } from '../account/failure-text.js';
import { messagesOf, shortId } from './project-doc.js';

// Opens the prompt of every attachment request, in every interface language.
export const ATTACHMENT_PROMPT_PREFIX = '사용자가 파일을 첨부했습니다: ';

const MiB = 1024 * 1024;

// The largest attachment taken: a phone's videos and large photos pass. On its way to the
// temporary file an attachment is held once in the page and once in the native host.
export const MAX_ATTACHMENT_BYTES = 512 * MiB;

export class AttachmentTooLarge extends Error {
  constructor(fileName, size) {
    super(translate('attachment_too_large', { name: fileName, size: sizeText(size), limit: sizeText(MAX_ATTACHMENT_BYTES) }));
    this.name = 'AttachmentTooLarge';
  }
}

// Rounded up to a tenth, so that a size past the bound never reads as the bound.
function sizeText(bytes) {
  return `${Math.ceil((bytes / MiB) * 10) / 10} MiB`;
}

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

// The object's bytes, which the host sends to the native side as bytes, never as numbers or
// text, and without a copy of its own. An object past the bound is refused before its download
// (and one that grew past it since, after).
async function fetchBounded(object, fileName) {
  const { size } = await getMetadata(object);
  if (size > MAX_ATTACHMENT_BYTES) throw new AttachmentTooLarge(fileName, size);
  const bytes = new Uint8Array(await getBytes(object));
  if (bytes.length > MAX_ATTACHMENT_BYTES) throw new AttachmentTooLarge(fileName, bytes.length);
  return bytes;
}

// Resolves with the local path of the written file.
export async function downloadAttachment(storagePath, fileName) {
  const data = await fetchBounded(ref(storage, storagePath), fileName);
  return invoke('write_temp_file', { fileName: temporaryFileName(fileName, Date.now()), data });
}

// A failed removal does not matter to the request.
export function removeAttachment(storagePath) {
  return deleteObject(ref(storage, storagePath)).catch(() => {});
}

// A request whose attachment did not reach this PC is not run. An attachment past the bound
// never will: the conversation gets an error message, so that the phone learns why.
export function reportAttachmentFailure(projectId, error) {
  appendSystemLog(translate('log_image_download_failed', { error: failureText(error) }), projectId);
  if (!(error instanceof AttachmentTooLarge)) return;
  addDoc(messagesOf(projectId), { role: 'error', type: 'text', text: translate('log_error', { error: error.message }), time: serverTimestamp() })
    .catch((failure) => console.warn(`[attachments] ${shortId(projectId)} error message not written:`, failure));
}
