#!/usr/bin/env bash
# Runs the .NET binding's tests under Mono. The library is offered only by
# its run-time name (libQuenbyLib.so.1), so a run that passes shows that
# Quenby.dll.config maps "QuenbyLib" to it; the tests' worlds are made
# under a temporary directory removed on the way out.
# Usage: run-tests.sh MONO TESTS_EXE LIBRARY HOST HEADER
set -euo pipefail
mono=$1 tests=$2 library=$3 host=$4 header=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib" "$work/tmp"
ln -s "$(readlink -f "$library")" "$work/lib/libQuenbyLib.so.1"
LD_LIBRARY_PATH="$work/lib" TMPDIR="$work/tmp" "$mono" --debug "$tests" "$host" "$header"
