#!/usr/bin/env bash
# The start-up benchmark: the real executable beside MiniBrowser, and with a kept sign-in
# against the local emulators (started for it unless already running).
#   tools/bench/startup/run.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cd "$root"
"$root/tools/firebase/with-emulators.sh" node "$here/bench.mjs" "$build"
