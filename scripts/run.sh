#!/usr/bin/env bash
# The main job against the host simulator: starts quenby-host, runs
# QuenbyTest for a single shot and then a short webcam sequence, and stops
# the host. Leaves demo/webcam.jpg (the latest picture) to look at.
# It builds only the two programs it runs, and says what it does as it
# goes: a first run on a fresh machine installs packages and compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
started=$(date +%s)
step() { echo "== $* ($(($(date +%s) - started)) s)"; }

step "Checking the packages a build needs (installing those missing)"
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}"
if [ -f build/release/CMakeCache.txt ]; then
  step "Configuring build/release (done before: only what changed)"
else
  step "Configuring build/release (the optimised preset; the first time takes a while)"
fi
cmake --preset release
step "Building QuenbyTest, QuenbyLib and quenby-host ([done/all] steps)"
cmake --build --preset release --target QuenbyTest quenby-host
bin=$(pwd)/build/release
mkdir -p demo/pictures

source scripts/with-host.sh
trap stop_host EXIT
step "Starting the host simulator, saving pictures in demo/pictures"
start_host "$bin/host/quenby-host" --output-dir demo/pictures

cd demo
step "One picture, with a comment, after asking for the output directory"
echo "\$ QuenbyTest -c 'made by the demo' -q"
"$bin/tool/QuenbyTest" -c "made by the demo" -q
step "A webcam sequence: 3 pictures, 2 s apart"
echo "\$ QuenbyTest -w 3 -i 2"
"$bin/tool/QuenbyTest" -w 3 -i 2
cd ..

trap - EXIT
step "Stopping the host simulator"
stop_host
step "Done"
cat <<EOF
The pictures: demo/pictures/ (every one the host saved), demo/webcam.jpg (the latest; $(file -b demo/webcam.jpg | cut -d, -f1)).

To try next, with the host running ($bin/host/quenby-host --output-dir demo/pictures &):
  $bin/tool/QuenbyTest --help          QuenbyTest's options (man -l doc/QuenbyTest.1)
  cmake --build --preset release --target quenby quenby-lapse
  $bin/cli/quenby shoot                one picture, its path on standard output (man -l doc/quenby.1)
  $bin/lapse/quenby-lapse --every 2 --frames 5 --name 'demo/lapse/%04n.jpg'
  bash scripts/test.sh                 every check (long: suites, sanitizers, Windows under Wine)
EOF
