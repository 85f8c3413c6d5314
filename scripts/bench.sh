#!/usr/bin/env bash
# Runs every benchmark on an optimised build and prints one summary table:
# the round-trip floor and each call's ratio to it, broadcast cost by the
# number of windows, dead windows' leftovers, the release wait's CPU, the
# webcam schedule's worst lateness, the soak, and quenby-lapse's worst
# lateness. Figures only; nothing is asserted here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build_release
build/release/bench/quenby-bench --benchmark_color=false "$@" | sed -n '/^measure/,$p'
build/release/bench/quenby-soak 100000 | grep '^soak:'
build/release/lapse/quenby-lapse-bench
# quenby-web: what HTTP adds to a shoot, the event fan-out, held connections,
# wrk against nginx, memory over 100,000 requests (see web/README.md).
bash scripts/ensure-packages.sh apache2-utils curl wrk nginx-light
build/release/web/quenby-web-bench 100 1000
bash web/bench/web_load.sh build/release
