#!/bin/bash
# API-key store tests: a private session bus with gnome-keyring unlocked by a
# test password, then the same keyring locked (its unlock prompts go to the
# tests' own prompter), then no reachable store at all.
# Usage: run_api_key_tests.sh <api_key_tests binary>
set -euo pipefail
tests=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
bus_pid=""
keyring_pid=""
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$keyring_pid"
  stop "$bus_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# The keyring files and sockets stay inside the scratch folder.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

dbus-daemon --config-file="$here/private-bus.conf" --address="unix:path=$work/bus" \
  --nofork --nopidfile 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done

status=0
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
printf 'velmo-test-keyring' | GNOME_KEYRING_TEST_PROMPTER=com.velmo.test.Prompter \
  gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/keyring.log" 2>&1 &
keyring_pid=$!
if gdbus wait --session --timeout 10 org.freedesktop.secrets; then
  echo "== unlocked keyring"
  "$tests" --gtest_filter='ApiKeyStore.*' || status=1
  echo "== locked keyring"
  "$tests" --gtest_filter='ApiKeyStoreLocked.*' || status=1
else
  cat "$work/keyring.log" >&2
  status=1
fi

echo "== no reachable store"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$tests" --gtest_filter='ApiKeyStoreUnreachable.*' || status=1
exit $status
