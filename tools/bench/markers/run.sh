#!/usr/bin/env bash
# Builds the marker benchmark and runs it in the real window.
#   tools/bench/markers/run.sh <build folder>
exec "$(dirname "$0")/../run-page-benchmark.sh" "$(dirname "$0")" markers-benchmark.js "$@"
