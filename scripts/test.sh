#!/usr/bin/env bash
# Builds everything and runs every test suite: the native one (with the
# fault, overlap and soak checks), the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzers, valgrind memcheck of the
# command-line runs, an install check, then the Windows builds with every
# suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" "${BINDING_PACKAGES[@]}"

echo "== native build and tests"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

echo "== sanitizers (address, undefined)"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

echo "== fuzzing (bounded)"
bash scripts/fuzz.sh

echo "== valgrind memcheck of the command-line runs"
bash scripts/memcheck.sh

echo "== install and use from another project"
bash scripts/install-check.sh build/dev

bash scripts/test-windows.sh

echo "== all suites passed"
