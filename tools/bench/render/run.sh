#!/usr/bin/env bash
# Builds the rendering benchmark and runs it in the real window.
#   tools/bench/render/run.sh <build folder>
exec "$(dirname "$0")/../run-page-benchmark.sh" "$(dirname "$0")" render-benchmark.js "$@"
