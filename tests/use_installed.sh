#!/usr/bin/env bash
# Installs the build given as $1 (of the sources in $2) into a scratch prefix
# and builds the C example against it twice: through find_package and
# through pkg-config. Then the example must load the installed library, and
# the installed programs must find it by themselves (RUNPATH), wherever the
# prefix is: they run with no LD_LIBRARY_PATH from a copy moved elsewhere.
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quenby-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr"

# The programs, each from the prefix installed and from the same tree moved.
cp -a "$prefix/usr" "$prefix/moved"
for root in "$prefix/usr" "$prefix/moved"; do
  out=$(env -u LD_LIBRARY_PATH "$root/bin/quenby" --version 2>&1) \
    || { echo "FAILED: $root/bin/quenby --version without LD_LIBRARY_PATH: $out"; exit 1; }
  echo "$root/bin/quenby --version: $out"
  env -u LD_LIBRARY_PATH "$root/bin/quenby-lapse" --help >/dev/null 2>"$prefix/err" \
    || { echo "FAILED: $root/bin/quenby-lapse --help without LD_LIBRARY_PATH: $(cat "$prefix/err")"; exit 1; }
  # QuenbyTest has no --version: with no host it must get as far as asking.
  mkdir -p -m 700 "$prefix/no-host"
  out=$(env -u LD_LIBRARY_PATH XDG_RUNTIME_DIR="$prefix/no-host" "$root/bin/QuenbyTest" 2>&1 </dev/null || true)
  grep -q "Quenby is not running" <<<"$out" \
    || { echo "FAILED: $root/bin/QuenbyTest without LD_LIBRARY_PATH: $out"; exit 1; }
  echo "$root/bin/QuenbyTest without LD_LIBRARY_PATH: $out"
done
rm -rf "$prefix/moved"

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
