#!/usr/bin/env bash
# Starts the local Firebase environment and then the program; stops the
# environment when the program ends. A build for a real Firebase project
# (config/firebase.local.json) needs no local environment. Without a display
# the program runs under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
cd "$root"
if [ -f "${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}" ]; then
  echo "[run] real Firebase project (${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}): no local emulators"
else
  tools/firebase/emulators.sh start
  trap 'tools/firebase/emulators.sh stop' EXIT
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "[run] no display: starting velmo under Xvfb (xvfb-run); connect a VNC viewer or take screenshots to see it"
  xvfb-run -a -s "-screen 0 1600x1000x24" "$exe"
else
  "$exe"
fi
