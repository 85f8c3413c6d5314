#!/usr/bin/env bash
# The main job against the host simulator: starts quenby-host, takes a
# picture through the library, shows where it was saved, stops the host.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=build/release
mkdir -p demo/pictures

source scripts/with-host.sh
start_host "$bin/quenby-host" --output-dir demo/pictures
"$bin/quenby-snap"
stop_host
echo "Pictures are in demo/pictures:"
ls -l demo/pictures
