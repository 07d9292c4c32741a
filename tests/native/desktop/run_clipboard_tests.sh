#!/bin/bash
# Clipboard tests on a private X server.
# Usage: run_clipboard_tests.sh <clipboard_tests binary>
set -euo pipefail
tests=$1
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display and writes its number once the server is up.
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; exit 1; }

DISPLAY=":$(head -n1 "$work/display")" GDK_BACKEND=x11 WAYLAND_DISPLAY= "$tests"
