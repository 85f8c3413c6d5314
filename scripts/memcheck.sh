#!/usr/bin/env bash
# Runs QuenbyTest end to end under valgrind memcheck against quenby-host
# (itself under memcheck too): any memory error or leak fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" valgrind

cmake --preset dev >/dev/null
cmake --build --preset dev --target QuenbyTest quenby-host >/dev/null
bin=$(pwd)/build/dev
world=$(mktemp -d /tmp/quenby-memcheck-XXXXXX)
export XDG_RUNTIME_DIR=$world
mkdir -p "$world/pictures" "$world/cwd" "$world/elsewhere"
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible)
failed=0

# expect STATUS ARGS...: QuenbyTest must end with STATUS and valgrind must find nothing.
expect() {
  local want=$1; shift
  local got=0
  (cd "$world/cwd" && "${memcheck[@]}" "$bin/QuenbyTest" "$@" >/dev/null 2>"$world/err") || got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: QuenbyTest $* ended with $got, expected $want"
    cat "$world/err"
    failed=1
  else
    echo "clean: QuenbyTest $*"
  fi
}

expect 0 -n
expect 0                      # no host: "Quenby is not running"
expect 1 -q

source scripts/with-host.sh
start_host "${memcheck[@]}" "$bin/quenby-host" --output-dir "$world/pictures" --save-delay 50
expect 0
expect 0 -s 5 -a 3 -c "memcheck run" -o "$world/elsewhere" -q -n
expect 0 -o "$world/pictures" -w 2 -i 1
expect 0 -i
expect 0 --bogus
expect 1 -s 99
expect 1 -c "$(printf 'c%.0s' $(seq 1 256))"
host_status=0
stop_host >"$world/host.out" || host_status=$?
if [ "$host_status" != 0 ]; then
  echo "FAILED: quenby-host under memcheck ended with $host_status"
  cat "$world/host.out"
  failed=1
else
  echo "clean: quenby-host"
fi
rm -rf "$world"
[ $failed = 0 ] && echo "memcheck: no errors, no leaks"
exit $failed
