#!/usr/bin/env bash
# The main job against the host simulator: starts quenby-host, runs
# QuenbyTest for a single shot and then a short webcam sequence, and stops
# the host. Leaves demo/webcam.jpg (the latest picture) to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build_release
bin=$(pwd)/build/release
mkdir -p demo/pictures

source scripts/with-host.sh
trap stop_host EXIT
start_host "$bin/quenby-host" --output-dir demo/pictures

cd demo
echo "\$ QuenbyTest -c 'made by the demo' -q"
"$bin/QuenbyTest" -c "made by the demo" -q
echo "\$ QuenbyTest -w 3 -i 2"
"$bin/QuenbyTest" -w 3 -i 2
cd ..

trap - EXIT
stop_host
echo "The latest picture: demo/webcam.jpg ($(file -b demo/webcam.jpg))"
