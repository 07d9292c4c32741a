#!/usr/bin/env bash
# Builds the marker benchmark and runs it in the real window.
#   tools/bench/markers/run.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cd "$root"
npx vite build --config tools/bench/markers/vite.config.js
node "$here/run-window.mjs" "$build/native/shell/velmo" "$root/build-bench/markers-benchmark.js"
