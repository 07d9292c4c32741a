#!/bin/bash
# Keep-awake against a private bus standing in for the system bus: a login
# manager that grants the lock, one that refuses it, none at all, and no bus.
# Usage: run_keep_awake_tests.sh <keep_awake_tests binary>
set -euo pipefail
tests=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
bus_pid=""
fake_pid=""

stop() {  # stop <pid>: ends one process this script started
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$fake_pid"
  stop "$bus_pid"
  rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --config-file="$here/private-bus.conf" --address="unix:path=$work/bus" \
  --nofork --nopidfile 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"

start_fake() {
  /usr/bin/python3 "$here/fake_logind.py" "$1" &
  fake_pid=$!
  gdbus wait --system --timeout 10 org.freedesktop.login1
}

status=0
echo "== login manager grants the lock"
start_fake grant
"$tests" --gtest_filter='KeepAwakeGranted.*' || status=1
stop "$fake_pid"; fake_pid=""

echo "== login manager refuses"
start_fake refuse
VELMO_FAKE_LOGIN_MODE=refuse "$tests" --gtest_filter='KeepAwakeFails.*' || status=1
stop "$fake_pid"; fake_pid=""

echo "== no login manager on the bus"
"$tests" --gtest_filter='KeepAwakeFails.*' || status=1

echo "== no system bus"
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" "$tests" --gtest_filter='KeepAwakeFails.*' || status=1

exit $status
