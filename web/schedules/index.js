// Load-time set-up of scheduled prompts and alerts: the start sequence and the teardown reach the
// two checkers through the account hooks.
import { installAccountHooks } from '../account/hooks.js';
import { startScheduleChecker, stopScheduleChecker } from './schedules.js';
import { startAlertChecker, stopAlertChecker } from './alerts.js';

export function initSchedules() {
  installAccountHooks({ startScheduleChecker, stopScheduleChecker, startAlertChecker, stopAlertChecker });
}
