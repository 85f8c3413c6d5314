#!/usr/bin/env bash
# Builds the sources in $1 as part of another project (add_subdirectory):
# only the library is built, without the JPEG writer the host simulator
# needs, and none of our tests joins the other project's.
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-subdir-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(consumer C CXX)
include(CTest)
add_subdirectory("$src" quenby)
add_executable(snap "$src/examples/snap.c")
target_link_libraries(snap PRIVATE QuenbyLib::QuenbyLib)
add_test(NAME consumer_own_test COMMAND snap)
CMAKE
# A JPEG writer that does not exist: looking for it would fail the configure.
cmake -S "$work/consumer" -B "$work/build" -G Ninja -DQUENBY_STB_WRITE="$work/no-such/stb_image_write.h"
cmake --build "$work/build"

built=$(cd "$work/build" && find . -name 'QuenbyTest*' -o -name 'quenby-host*' -o -name '*_test' | sort)
[ -z "$built" ] || { echo "FAILED: a library-only build built more: $built"; exit 1; }
tests=$(ctest --test-dir "$work/build" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 1 ] || { echo "FAILED: the other project has $tests tests, not its own 1"; exit 1; }
mkdir -m 700 "$work/runtime"
out=$(XDG_RUNTIME_DIR="$work/runtime" "$work/build/snap" || true)
[ "$out" = "PingCamera: 1" ] || { echo "FAILED: the example built beside the library answered: $out"; exit 1; }
echo "as a subdirectory: the library alone, no JPEG writer, no tests of ours; the example answers: $out"
