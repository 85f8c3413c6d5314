#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) and runs each
# for a bounded number of inputs. A crash fails the run and leaves its input
# in build/fuzz/findings for a regression test. RUNS=N changes the budget.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" clang libclang-rt-14-dev

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
runs=${RUNS:-200000}
work=build/fuzz/work
findings=build/fuzz/findings
mkdir -p "$work" "$findings"
for target in fuzz_argument_walk fuzz_copy_out fuzz_host_bytes; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  seeds=fuzz/corpus/${target#fuzz_}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  budget=$runs
  [ "$target" = fuzz_host_bytes ] && budget=$(( runs / 20 ))   # each input makes real round trips
  echo "== $target: $budget inputs"
  (cd "$work" && "../$target" -runs="$budget" -max_len=2048 -artifact_prefix="../findings/$target-" \
      "../corpus/$target" 2>&1 | tail -n 2)
done
echo "== fuzzing found nothing"
