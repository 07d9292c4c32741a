#!/usr/bin/env bash
# Runs a command with the local Firebase environment up (see emulators.sh for the
# services and ports) and returns the command's exit code:
#
#   tools/firebase/with-emulators.sh npx vitest run --config vitest.integration.config.js
#
# When the emulators are already running (a `emulators.sh start` from the same state
# folder, e.g. beside `make run`), the command uses them and they are left running;
# otherwise they are started for the command and stopped after it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ $# -gt 0 ] || { echo "usage: $0 <command...>" >&2; exit 2; }

if "$here/emulators.sh" status >/dev/null; then
  "$@"
  exit $?
fi

"$here/emulators.sh" start || exit 1
trap '"$here/emulators.sh" stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$@"
exit $?
