#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (not part of `make test`).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cd "$root"
echo "=== framework ==="
node tools/bench/framework/bench.mjs "$build/native/shell/velmo" "$build/dist"
for script in tools/bench/*/run.sh; do
  echo "=== $(basename "$(dirname "$script")") ==="
  "$script" "$build"
done
