#!/usr/bin/env bash
# Runs a command with the local Firebase environment up (see emulators.sh for the
# services and ports) and returns the command's exit code:
#
#   tools/firebase/with-emulators.sh npx vitest run --config vitest.integration.config.js
#
# The environment it starts is always empty and keeps nothing. When the emulators
# are already running (an `emulators.sh start` from the same state folder), the
# command uses them and they are left running, unless they keep saved data (those
# of `make run`): tests never touch that.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ $# -gt 0 ] || { echo "usage: $0 <command...>" >&2; exit 2; }

if status=$("$here/emulators.sh" status); then
  if grep -q '^Data kept in:' <<<"$status"; then
    echo "[with-emulators] the running emulators keep the data of \`make run\`, which tests must not touch; end \`make run\` first" >&2
    exit 1
  fi
  "$@"
  exit $?
fi

"$here/emulators.sh" start || exit 1
trap '"$here/emulators.sh" stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$@"
exit $?
