#!/usr/bin/env bash
# Starts the local Firebase environment and then the program; stops the
# environment when the program ends (Quit in the tray menu, Ctrl-C, a closed
# terminal). The environment keeps its data between runs in .local-data/ (or
# VELMO_LOCAL_DATA); delete that folder while nothing runs to start afresh. A
# build for a real Firebase project (config/firebase.local.json) needs no
# local environment. Without a display the program runs under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
cd "$root"
if [ -f "${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}" ]; then
  echo "[run] real Firebase project (${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}): no local emulators"
else
  tools/firebase/emulators.sh start --data "${VELMO_LOCAL_DATA:-$root/.local-data}"
  # The stop saves the data, so every way out passes through it, and a second
  # Ctrl-C does not cut it short.
  trap "trap '' INT TERM HUP; tools/firebase/emulators.sh stop" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
fi
if [ -z "${DISPLAY:-}" ]; then
  # xvfb-run picks the display and its authority file; the message names both, so that
  # the screenshot command can reach the hidden screen.
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    echo "[run] no display: velmo runs under Xvfb on display $DISPLAY, where nothing shows it."
    echo "[run] to see the window, take a screenshot of that screen:"
    echo "[run]   DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY '"$root"'/tools/run/screenshot.sh velmo.png"
    exec "$0"' "$exe"
else
  "$exe"
fi
