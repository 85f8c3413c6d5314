#!/usr/bin/env bash
# Installs the build given as $1 (of the sources in $2) into a scratch prefix
# and builds the C example against it twice: through find_package and
# through pkg-config. Then the example must load the installed library.
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quenby-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr"

mkdir -p "$prefix/consumer"
cp "$src/examples/snap.c" "$prefix/consumer/"
cat > "$prefix/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(QuenbyLib 1 REQUIRED)
add_executable(snap snap.c)
target_link_libraries(snap PRIVATE QuenbyLib::QuenbyLib)
CMAKE
cmake -S "$prefix/consumer" -B "$prefix/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr"
cmake --build "$prefix/consumer/build"
echo "find_package(QuenbyLib): built"

export PKG_CONFIG_PATH="$prefix/usr/lib/pkgconfig:$prefix/usr/lib/x86_64-linux-gnu/pkgconfig"
cc -Wall -Werror -o "$prefix/snap-pc" "$src/examples/snap.c" $(pkg-config --cflags --libs quenbylib)
echo "pkg-config quenbylib: built"

# Against no host, the example must load the installed library and say so.
mkdir -m 700 "$prefix/runtime"
for snap in "$prefix/consumer/build/snap" "$prefix/snap-pc"; do
  out=$(XDG_RUNTIME_DIR="$prefix/runtime" \
        LD_LIBRARY_PATH="$(dirname "$(find "$prefix/usr" -name 'libQuenbyLib.so*' | head -1)")" "$snap" || true)
  echo "$out" | grep -q "PingCamera: 1" || { echo "FAILED: $snap did not answer as expected: $out"; exit 1; }
  echo "$snap loads the installed library and answers: $out"
done
