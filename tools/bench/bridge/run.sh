#!/usr/bin/env bash
# The bridge benchmark against the local emulators (started for it unless already running).
#   tools/bench/bridge/run.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cd "$root"
"$root/tools/firebase/with-emulators.sh" node "$here/bench.mjs" "$build"
