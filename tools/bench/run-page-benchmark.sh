#!/usr/bin/env bash
# Builds a page-side benchmark into build-bench/ and runs it in the real window.
#   tools/bench/run-page-benchmark.sh <benchmark folder> <bundle file> [build folder]
set -euo pipefail
bench=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${3:-$root/build}" && pwd)
cd "$root"
npx vite build --config "$bench/vite.config.js"
node "$bench/run-window.mjs" "$build/native/shell/velmo" "$root/build-bench/$2"
