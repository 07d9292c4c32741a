#!/usr/bin/env bash
# Starts the local Firebase environment and then the program; stops the
# environment and saves its data when the program ends, whichever way a person
# ends the run: Quit in the tray menu, Ctrl-C, TERM to this script, a closed
# terminal. Each of those ends with status 0 once the data is saved. The
# environment keeps its data between runs in .local-data/ (or
# VELMO_LOCAL_DATA); delete that folder while nothing runs to start afresh. A
# second run beside one that starts or runs is refused and touches nothing of
# it. A build for a real Firebase project (config/firebase.local.json) needs no
# local environment. Without a display the program runs under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
cd "$root"
terminal=tools/run/terminal.py
environment=
program=
watcher=
ending=

# Quit, Ctrl-C, TERM and a closed terminal are how a person ends the run: each
# counts as a clean end once the data is saved. emulators.sh stop keeps the
# signals of the terminal away from the save.
finish() {
  local status=$1
  trap '' INT TERM HUP
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  case $status in 129 | 130 | 143) status=0 ;; esac
  if [ -n "$environment" ] && ! tools/firebase/emulators.sh stop && [ "$status" -eq 0 ]; then status=1; fi
  [ -z "$program" ] || "$terminal" give-back "$program"
  exit "$status"
}

# TERM to the program's whole process group (xvfb-run, its X server, velmo),
# KILL when it has not ended 10 s later.
end_program() {
  trap '' INT TERM HUP
  kill -TERM -- "-$program" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$program" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$program" 2>/dev/null || true
}

# Runs the program in a process group of its own that holds the terminal, and
# waits for it; INT, TERM or HUP to this script (the watcher sends HUP when
# the terminal is gone) ends it at once. Returns the program's status.
run_program() {
  local status=0
  "$terminal" foreground "$@" &
  program=$!
  trap end_program INT TERM HUP
  # One that came before this trap.
  [ -z "$ending" ] || end_program
  wait "$program" || status=$?
  # A trapped signal ends the wait early; the program's own end comes after.
  while kill -0 "$program" 2>/dev/null; do
    status=0
    wait "$program" || status=$?
  done
  trap '' INT TERM HUP
  # Whatever of its group outlived it.
  kill -KILL -- "-$program" 2>/dev/null || true
  return "$status"
}

trap 'finish $?' EXIT
# A signal during the start is acted on once the start is through.
trap 'ending=1' INT TERM HUP
"$terminal" watch $$ &
watcher=$!
if [ -f "${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}" ]; then
  echo "[run] real Firebase project (${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}): no local emulators"
else
  # A refused or failed start has already stopped what it started, and only that.
  tools/firebase/emulators.sh start --data "${VELMO_LOCAL_DATA:-$root/.local-data}"
  environment=1
fi
[ -z "$ending" ] || exit 143
if [ -z "${DISPLAY:-}" ]; then
  # xvfb-run picks the display and its authority file; the message names both, so that
  # the screenshot command can reach the hidden screen.
  run_program xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    echo "[run] no display: velmo runs under Xvfb on display $DISPLAY, where nothing shows it."
    echo "[run] to see the window, take a screenshot of that screen:"
    echo "[run]   DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY '"$root"'/tools/run/screenshot.sh velmo.png"
    exec "$0"' "$exe"
else
  run_program "$exe"
fi
