// Load-time set-up of pairing: the start sequence and the teardown reach the listeners through
// the account hooks.
import { installAccountHooks } from '../account/hooks.js';
import { listenPairingRequests } from './requests.js';
import { listenTrustedDevices, stopTrustedDevices } from './trusted-devices.js';

export function initPairing() {
  installAccountHooks({ listenPairingRequests, listenTrustedDevices, stopTrustedDevices });
}
