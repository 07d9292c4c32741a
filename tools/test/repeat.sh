#!/usr/bin/env bash
# Runs one test file (or folder of tests, or any command) several times in a row and counts how
# often it passed, with the time of each run: the way to see whether a test fails by chance. Not
# part of CI.
#
#   tools/test/repeat.sh [-n <times>] [--hog <workers>] [--cpus <list>] <test file or folder>
#   tools/test/repeat.sh [-n <times>] [--hog <workers>] [--cpus <list>] -- <command...>
#
#   -n <times>        how many runs (default 20)
#   --hog <workers>   keeps that many processes busy on the processor while the runs go
#   --cpus <list>     runs the tests (and the hog) only on these processors (taskset's list, e.g. 0,1)
#
# A test file runs as its layer in tools/test/run-all.sh runs it: tests/environment/ with the
# environment layer's configuration, tests/integration/ and tests/window/ with their configuration
# and the emulators up (tools/firebase/with-emulators.sh), anything else as a page unit. The output
# of each run goes to a log file, kept for the runs that failed. The runs use the fixed loopback
# ports of the local environment: run them in a network namespace of their own when others may use
# those ports.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

usage() {
  sed -n '6,7p' "$0" | sed 's/^#   //' >&2
  exit 2
}

times=20
hog=0
cpus=
while [ $# -gt 0 ]; do
  case $1 in
    -n) times=${2:-}; shift 2 ;;
    --hog) hog=${2:-}; shift 2 ;;
    --cpus) cpus=${2:-}; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] && [[ $times =~ ^[1-9][0-9]*$ ]] && [[ $hog =~ ^[0-9]+$ ]] || usage

# The command that runs the test file as its layer does.
layer_command() {
  case $1 in
    tests/environment/* | tests/environment) echo npx vitest run -c vitest.environment.config.js "$1" ;;
    tests/integration/*) echo tools/firebase/with-emulators.sh npx vitest run -c vitest.integration.config.js "$1" ;;
    tests/window/*) echo tools/firebase/with-emulators.sh npx vitest run -c vitest.window.config.js "$1" ;;
    *) echo npx vitest run "$1" ;;
  esac
}

if [ "${1:-}" != "" ] && [ $# -eq 1 ] && [ -e "$1" ]; then
  read -ra command <<<"$(layer_command "$1")"
else
  command=("$@")
fi
pinned=()
[ -z "$cpus" ] || pinned=(taskset -c "$cpus")

hogs=()
end_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done
}
trap end_hogs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
for _ in $(seq 1 "$hog"); do
  "${pinned[@]}" sha256sum /dev/zero >/dev/null 2>&1 &
  hogs+=($!)
done

logs=$(mktemp -d "${TMPDIR:-/tmp}/velmo-repeat.XXXXXX")
beside=
[ "$hog" -eq 0 ] || beside=", beside $hog busy processes"
echo "[repeat] $times runs of: ${command[*]}${cpus:+ (on processors $cpus)}$beside"
passed=0
durations=()
for run in $(seq 1 "$times"); do
  log="$logs/run-$run.log"
  started=$EPOCHREALTIME
  "${pinned[@]}" "${command[@]}" >"$log" 2>&1
  status=$?
  seconds=$(awk -v start="$started" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f", now - start }')
  durations+=("$seconds")
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    echo "[repeat] run $run: passed in ${seconds}s"
    rm -f "$log"
  else
    echo "[repeat] run $run: FAILED (status $status) in ${seconds}s; output in $log"
  fi
done
printf '%s\n' "${durations[@]}" | sort -n | awk -v passed="$passed" -v times="$times" '
  { seconds[NR] = $1 }
  END {
    printf "[repeat] %d of %d passed; seconds min %s, median %s, max %s\n",
      passed, times, seconds[1], seconds[int((NR + 1) / 2)], seconds[NR]
  }'
[ -n "$(ls -A "$logs")" ] || rmdir "$logs"
[ "$passed" -eq "$times" ]
