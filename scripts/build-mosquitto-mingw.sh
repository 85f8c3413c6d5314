#!/usr/bin/env bash
# Cross-builds libmosquitto, the MQTT client library alone (no broker, no
# clients, no plugins, no manual pages, nothing that needs cJSON), as a
# static library with TLS for one mingw-w64 triple from Debian's mosquitto
# source package (Debian's patches applied): Debian ships none for
# mingw-w64. TLS is the OpenSSL scripts/build-openssl-mingw.sh builds for
# the same triple; that script also keeps the deb-src file apt fetches the
# source through. Each version is built once per triple and kept; a later
# run that finds it built only prints where it is. cmake/mosquitto-mingw.cmake
# runs this when a Windows build is configured.
#
#   scripts/build-mosquitto-mingw.sh TRIPLE [DIR]
#       TRIPLE  x86_64-w64-mingw32 or i686-w64-mingw32
#       DIR     where versions are kept (default: build/third_party)
#   QUENBY_MOSQUITTO_JOBS   parallel compile jobs (default: nproc)
#
# Prints the prefix (DIR/mosquitto-VERSION-TRIPLE, holding include/ and
# lib/libmosquitto_static.a) on its last line; everything else goes to
# standard error. The version is the newest mosquitto source the deb-src
# file's lists offer, read as they are (the OpenSSL script refreshes them
# only when they offer nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
triple=${1:?usage: $0 TRIPLE [DIR]}
root=${2:-build/third_party}
jobs=${QUENBY_MOSQUITTO_JOBS:-$(nproc)}
package=mosquitto
case $triple in
  x86_64-w64-mingw32) toolchain=$PWD/cmake/toolchain-mingw-x86_64.cmake ;;
  i686-w64-mingw32) toolchain=$PWD/cmake/toolchain-mingw-i686.cmake ;;
  *) echo "FAILED: no mingw-w64 toolchain file for $triple" >&2; exit 1 ;;
esac
mkdir -p "$root"
root=$(cd "$root" && pwd)

# OpenSSL first: the TLS this build links against, and the deb-src lists.
openssl=$(bash scripts/build-openssl-mingw.sh "$triple" "$root" | tail -n 1)
[ -f "$openssl/lib/libssl.a" ] || { echo "FAILED: no OpenSSL for $triple" >&2; exit 1; }

# Two builds configured at once (win32 and win64) share the source folder.
exec 9>"$root/.mosquitto.lock"
flock 9

bash scripts/ensure-packages.sh dpkg-dev cmake ninja-build >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
list=/etc/apt/sources.list.d/quenby-debian-src.sources
lock=(-o DPkg::Lock::Timeout=900)
only=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0)
version=""
while read -r v; do
  if [ -z "$version" ] || dpkg --compare-versions "$v" gt "$version"; then version=$v; fi
done < <(apt-cache "${only[@]}" showsrc "$package" 2>/dev/null | sed -n "s/^Version: //p")
[ -n "$version" ] || { echo "FAILED: the lists of $list offer no $package source" >&2; exit 1; }

# (FindOpenSSL takes a mingw build's libraries from SSL_EAY and LIB_EAY.)
# The stamp holds the version, how it was configured and the OpenSSL it
# was built against: a change of any builds again.
configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
           -DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=ON -DWITH_THREADING=ON
           -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF
           -DWITH_LIB_CPP=OFF -DWITH_CJSON=OFF -DWITH_SRV=OFF
           -DOPENSSL_INCLUDE_DIR="$openssl/include"
           -DSSL_EAY="$openssl/lib/libssl.a" -DLIB_EAY="$openssl/lib/libcrypto.a")
prefix=$root/$package-$version-$triple
stamp=$prefix/built
built="$version ${configure[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$built" ]; then
  echo "$prefix"
  exit 0
fi

# The source, fetched and unpacked once for both triples.
source=$root/$package-$version-source
if [ ! -f "$source/unpacked-version" ]; then
  rm -rf "$source"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # apt fetches as its own unprivileged user, which must write here.
  chmod 755 "$scratch"
  echo "Fetching Debian's $package $version source package" >&2
  ( cd "$scratch" && $sudo apt-get "${lock[@]}" "${only[@]}" source --download-only -qq "$package=$version" >&2 ) \
    || { echo "FAILED: apt-get source $package=$version" >&2; exit 1; }
  dsc=$(ls "$scratch"/*.dsc)
  ( cd "$scratch" && dpkg-source --no-copy -x "$dsc" "$source" >"$scratch/unpack.log" 2>&1 ) \
    || { cat "$scratch/unpack.log" >&2; echo "FAILED: dpkg-source -x $dsc" >&2; exit 1; }
  echo "$version" >"$source/unpacked-version"
fi

# Only the static library's target is built: the shared one would link
# against a pthreads-win32 where mosquitto's build expects it (C:\pthreads);
# mingw-w64's own winpthreads serves the static one, linked into the program.
work=$root/$package-$version-$triple.build
rm -rf "$work" "$prefix"
mkdir -p "$work"
log=$work/build.log
echo "Building libmosquitto $version for $triple (static, with TLS, $jobs jobs; output in $log)" >&2
start=$(date +%s)
if ! ( cmake -S "$source" -B "$work" "${configure[@]}" \
       && cmake --build "$work" --target libmosquitto_static -j "$jobs" ) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "FAILED: the libmosquitto build for $triple (whole output in $log)" >&2
  exit 1
fi
mkdir -p "$prefix/include" "$prefix/lib"
cp "$source/include/mosquitto.h" "$source/include/mqtt_protocol.h" "$prefix/include/"
cp "$work/lib/libmosquitto_static.a" "$prefix/lib/"
# The headers and the library are all that is kept.
rm -rf "$work"
echo "$built" >"$stamp"
echo "Built libmosquitto $version for $triple in $(( $(date +%s) - start )) s: $prefix" >&2
echo "$prefix"
