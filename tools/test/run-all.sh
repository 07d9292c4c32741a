#!/usr/bin/env bash
# Runs every test layer against a build folder: native units (CTest), page
# units (Vitest), the scripts of the local environment, integration against
# the local emulators, and the real window under Xvfb through WebKitWebDriver.
# Exits non-zero if any layer fails; one Ctrl-C ends the whole run.
#
#   tools/test/run-all.sh [<build folder>]
#   tools/test/run-all.sh --check   only refuses while the local environment is up (make test
#                                   runs it before it builds anything)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

# The tests start their own local environment on its fixed ports; beside make
# run's (or any other that runs in this network namespace) they would fail
# layer after layer, or touch its data.
refuse_beside_the_environment() {
  local status
  status=$(tools/firebase/emulators.sh status)
  grep -Eq ': running|^Started by: ' <<<"$status" || return 0
  echo "[test] the local Firebase environment is up (make run's, or another start's), and the tests start their own on the same ports; end that run first. Nothing was built or run:" >&2
  sed 's/^/[test]   /' <<<"$status" >&2
  exit 1
}

refuse_beside_the_environment
[ "${1:-}" != --check ] || exit 0
build=$(cd "${1:-$root/build}" && pwd)
# A layer that handles Ctrl-C ends with a status of its own, and the next
# layer would start: the run ends once the layer has.
trap 'echo "=== interrupted ==="; exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export VELMO_EXE="$build/native/shell/velmo"
# CI runs as root: the real Claude Code program refuses to skip permissions
# for root unless it is told it runs in a sandbox. Tests only.
export IS_SANDBOX=1

status=0
layer() {
  local name=$1; shift
  echo
  echo "=== $name ==="
  if "$@"; then echo "=== $name: passed ==="; else echo "=== $name: FAILED ==="; status=1; fi
}

layer "native units (ctest)" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
layer "page units (vitest)" npx vitest run
# Its scripts test starts and stops the emulators itself, so it runs before the layer that keeps them up.
layer "local environment (fonts, emulator scripts)" npx vitest run -c vitest.environment.config.js
# The pairing file floods the emulators with a thousand requests: it runs after the other
# integration files, so that none of them waits on that load.
pairing=tests/integration/pairing.test.js
layer "integration and window (emulators)" tools/firebase/with-emulators.sh \
  bash -c "npx vitest run -c vitest.integration.config.js --exclude $pairing &&
    npx vitest run -c vitest.integration.config.js $pairing &&
    npx vitest run -c vitest.window.config.js"
exit $status
