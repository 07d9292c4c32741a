// Which projects have a request running, and the record of each run going on.
export const runningProjects = new Map(); // project id -> true while one of its requests runs

// project id -> the run in progress: { program (its run_claude call once asked for), stopped,
// stopCalls, ... }. A stop is marked on the run it was asked for, so a late answer cannot mark the
// project's next run.
export const activeRuns = new Map();

export function isProjectRunning(projectId) {
  return runningProjects.has(projectId);
}
