#!/usr/bin/env bash
# Builds and runs the runner benchmarks and prints their figures:
# stream throughput against cat and a Node transformation, peak memory at two
# output sizes, and 50 runs at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build-bench-runner"
source "$here/../table.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
bench="$build/runner_bench"

node "$here/make-stream-sample.mjs" "$work/sample.jsonl"
big=$((200 * 1000 * 1000))
small=$((20 * 1000 * 1000))
# The same bytes the fake program floods, as a file for cat and Node.
python3 - "$work/sample.jsonl" "$work/stream.jsonl" "$big" <<'PY'
import sys
sample = open(sys.argv[1], 'rb').read()
limit = int(sys.argv[3])
with open(sys.argv[2], 'wb') as out:
    out.write(sample * (limit // len(sample)))
PY
bytes=$(stat -c %s "$work/stream.jsonl")
cat "$work/stream.jsonl" >/dev/null  # warm the page cache

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== (a) throughput over $((bytes / 1000000)) MB of stream-json"
cat_s=$(seconds cat "$work/stream.jsonl")
node_s=$(seconds node "$here/node-transform.mjs" "$work/stream.jsonl")
run_out=$("$bench" throughput "$work/sample.jsonl" "$bytes")
run_s=$(echo "$run_out" | awk '/^seconds/ {print $2}')
echo "$run_out" | grep -v '^seconds'
printf 'cat to /dev/null: %.3f s\nnode transformation: %.3f s\n' "$cat_s" "$node_s"
echo "run_claude / cat: $(ratio "$run_s" "$cat_s")x"
echo "run_claude / node: $(ratio "$run_s" "$node_s")x"
within() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "yes" : "no" }'; }
table_row "stream-json through run_claude vs cat" "$(ratio "$run_s" "$cat_s")x" "within 4x" "$(within "$(ratio "$run_s" "$cat_s")" 4)"
table_row "stream-json through run_claude vs Node" "$(ratio "$run_s" "$node_s")x" "below 1x" "$(within "$(ratio "$run_s" "$node_s")" 0.999)"

echo "== (b) peak resident memory of one run (goal: under 20 MB above idle)"
for size in "$small" "$big"; do
  peak=$("$bench" throughput "$work/sample.jsonl" "$size" | grep '^peak')
  printf '%4d MB: %s\n' $((size / 1000000)) "$peak"
  above=$(echo "$peak" | awk '{ print $6 }')
  table_row "peak memory of one run, $((size / 1000000)) MB of output" "$above MB above idle" "under 20 MB" "$(within "$above" 19.999)"
done

echo "== (c) 50 short runs at once"
"$bench" concurrent 50
