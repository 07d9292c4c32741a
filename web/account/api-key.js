// The user's Anthropic API key lives in the system's credential store, reached
// through the native side; the page holds it only while saving it or passing it
// to a run, and never logs it.
import { invoke } from '../foundation/bridge.js';
import { storageKeys } from './storage-keys.js';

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

// The stored key, or null when none is stored or the store cannot be read.
export async function readApiKey() {
  const legacyKey = localStorage.getItem(storageKeys.legacyApiKey);
  if (legacyKey) return takeOverLegacyKey(legacyKey);
  try {
    return (await invoke('read_api_key')) || null;
  } catch (error) {
    console.warn('[apiKey] could not read the credential store:', error);
    return null;
  }
}
