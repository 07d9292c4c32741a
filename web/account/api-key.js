// The user's Anthropic API key lives in the system's credential store, reached
// through the native side; the page holds it only while saving it or passing it
// to a run, and never logs it.
import { invoke } from '../foundation/bridge.js';
import { storageKeys } from './storage-keys.js';
import { failureText } from './failure-text.js';

// How the native side describes a keyring that stayed locked: the system was
// asked to unlock it and the user or the system refused.
const KEYRING_LOCKED = ': the keyring is locked';

export function isKeyringLocked(error) {
  return failureText(error).endsWith(KEYRING_LOCKED);
}

export function saveApiKey(apiKey) {
  return invoke('save_api_key', { apiKey });
}

// A key that an older version left in local storage moves into the store; the
// clear-text copy goes only once the store holds the key, so a failed save
// loses nothing.
async function takeOverLegacyKey(legacyKey) {
  try {
    await saveApiKey(legacyKey);
    localStorage.removeItem(storageKeys.legacyApiKey);
  } catch (error) {
    console.warn('[apiKey] could not move the stored key into the credential store:', error);
  }
  return legacyKey;
}

// The stored key (null when none is stored or the store cannot be read), and whether the store
// could not be read because its keyring stayed locked.
export async function readApiKeyState() {
  const legacyKey = localStorage.getItem(storageKeys.legacyApiKey);
  if (legacyKey) return { apiKey: await takeOverLegacyKey(legacyKey), locked: false };
  try {
    return { apiKey: (await invoke('read_api_key')) || null, locked: false };
  } catch (error) {
    console.warn('[apiKey] could not read the credential store:', error);
    return { apiKey: null, locked: isKeyringLocked(error) };
  }
}

export async function readApiKey() {
  return (await readApiKeyState()).apiKey;
}
