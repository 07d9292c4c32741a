#!/usr/bin/env bash
# Builds and runs the runner benchmarks and prints their figures:
# stream throughput against cat and a Node transformation, peak memory at two
# output sizes, and 50 runs at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build-bench-runner"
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
echo "run_claude / cat: $(ratio "$run_s" "$cat_s")x (goal: within 4x)"
echo "run_claude / node: $(ratio "$run_s" "$node_s")x (goal: below 1)"

echo "== (b) peak resident memory of one run (goal: under 20 MB above idle)"
for size in "$small" "$big"; do
  printf '%4d MB: ' $((size / 1000000))
  "$bench" throughput "$work/sample.jsonl" "$size" | grep '^peak'
done

echo "== (c) 50 short runs at once"
"$bench" concurrent 50
