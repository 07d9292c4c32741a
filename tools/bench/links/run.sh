#!/usr/bin/env bash
# Builds the link text benchmark and runs it in the real window.
#   tools/bench/links/run.sh <build folder>
exec "$(dirname "$0")/../run-page-benchmark.sh" "$(dirname "$0")" link-text-benchmark.js "$@"
