#!/usr/bin/env bash
# Builds everything and runs every check; each check is a CTest test of a
# workflow preset (configure, build, test): the native suites with the soak,
# valgrind memcheck, the fuzzers' seeds replayed and the install checks
# (dev); the suites under AddressSanitizer and UBSan (sanitize); bounded
# fuzzing (fuzz, clang); then the Windows builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" "${BINDING_PACKAGES[@]}" \
  "${BROWSER_PACKAGES[@]}" "${RIG_SIM_PACKAGES[@]}"

for preset in dev sanitize fuzz; do
  echo "== $preset: configure, build, test"
  run_workflow "$preset"
done
bash scripts/test-windows.sh
echo "== all suites passed: ${tests_run[dev]} tests in dev, ${tests_run[sanitize]} in sanitize," \
     "${tests_run[fuzz]} fuzzers; the Windows part above"
