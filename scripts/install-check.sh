#!/usr/bin/env bash
# Installs the build given as $1 into a scratch prefix and builds the C
# example against it twice: through find_package and through pkg-config.
set -euo pipefail
build=$1
src=$(pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null

mkdir -p "$prefix/consumer"
cp examples/snap.c "$prefix/consumer/"
cat > "$prefix/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(QuenbyLib 1 REQUIRED)
add_executable(snap snap.c)
target_link_libraries(snap PRIVATE QuenbyLib::QuenbyLib)
CMAKE
cmake -S "$prefix/consumer" -B "$prefix/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer/build" >/dev/null
echo "find_package(QuenbyLib): built"

export PKG_CONFIG_PATH="$prefix/usr/lib/pkgconfig:$prefix/usr/lib/x86_64-linux-gnu/pkgconfig"
cc -Wall -Werror -o "$prefix/snap-pc" "$src/examples/snap.c" $(pkg-config --cflags --libs quenbylib)
echo "pkg-config quenbylib: built"

# Against no host, the example must load the installed library and say so.
out=$(XDG_RUNTIME_DIR="$prefix" LD_LIBRARY_PATH="$(dirname "$(find "$prefix/usr" -name 'libQuenbyLib.so*' | head -1)")" \
      "$prefix/consumer/build/snap" || true)
echo "$out" | grep -q "PingCamera: 1" || { echo "the installed library did not answer as expected: $out"; exit 1; }
echo "installed library loads and answers: $out"
