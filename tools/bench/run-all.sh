#!/usr/bin/env bash
# Runs the benchmarks, shows their full output, then prints their headline
# figures as one table (not part of `make test`).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cd "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()
run() {
  local name=$1; shift
  echo "=== $name ==="
  "$@" 2>&1 | tee -a "$log" | grep --line-buffered -v '^@row'
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed+=("$name")
}
run framework node tools/bench/framework/bench.mjs "$build/native/shell/velmo" "$build/dist"
for script in tools/bench/*/run.sh; do
  run "$(basename "$(dirname "$script")")" "$script" "$build"
done
echo
echo "=== summary ==="
{
  printf 'figure\tresult\tgoal\tmet\n'
  grep '^@row' "$log" | cut -f2-
} | awk -F'\t' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END { for (r = 1; r <= NR; r++) printf "%-*s  %-*s  %-*s  %s\n", width[1], cell[r, 1], width[2], cell[r, 2], width[3], cell[r, 3], cell[r, 4] }'
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
