#!/usr/bin/env bash
# Cross-builds OpenSSL's static libraries and headers for one mingw-w64
# triple from Debian's openssl source package (Debian's patches applied):
# Debian ships no OpenSSL for mingw-w64. Each version is built once per
# triple and kept; a later run that finds the same version built only
# prints where it is. cmake/openssl-mingw.cmake runs this when a Windows
# build is configured.
#
#   scripts/build-openssl-mingw.sh TRIPLE [DIR]
#       TRIPLE  x86_64-w64-mingw32 or i686-w64-mingw32
#       DIR     where versions are kept (default: build/third_party)
#   QUENBY_OPENSSL_JOBS   make's parallel jobs (default: nproc)
#
# Prints the prefix (DIR/openssl-VERSION-TRIPLE, holding include/ and lib/)
# on its last line; everything else goes to standard error. The version is
# the newest openssl source the apt lists of the deb-src file below offer;
# they are read, not refreshed, unless they offer none: the machine's own
# apt-get update refreshes them, and a newer version is then built once.
# On the machine it adds or completes that one apt sources file (deb-src,
# bookworm and bookworm-security main) and the lists apt keeps for it, as
# root; the file stays, so that `apt-get source` by hand finds the same
# source. Nothing else runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
triple=${1:?usage: $0 TRIPLE [DIR]}
root=${2:-build/third_party}
jobs=${QUENBY_OPENSSL_JOBS:-$(nproc)}
package=openssl
case $triple in
  x86_64-w64-mingw32) target=mingw64 ;;
  i686-w64-mingw32) target=mingw ;;
  *) echo "FAILED: no OpenSSL target for $triple" >&2; exit 1 ;;
esac
mkdir -p "$root"
root=$(cd "$root" && pwd)
# Two builds configured at once (win32 and win64) share the source folder.
exec 9>"$root/.openssl.lock"
flock 9

bash scripts/ensure-packages.sh dpkg-dev perl make debian-archive-keyring >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
list=/etc/apt/sources.list.d/quenby-debian-src.sources
lock=(-o DPkg::Lock::Timeout=900)
# Only this file's lists are read or refreshed; the others stay as they are.
only=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0)

# The newest version the lists offer, or nothing.
offered_version() {
  local v best=""
  [ -f "$list" ] || return 0
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache "${only[@]}" showsrc "$package" 2>/dev/null | sed -n "s/^Version: //p")
  echo "$best"
}

version=$(offered_version)
if [ -z "$version" ] || ! grep -q bookworm-security "$list" 2>/dev/null; then
  echo "Writing $list (deb-src, bookworm and bookworm-security main, for Debian's source packages)" >&2
  $sudo tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo apt-get "${lock[@]}" "${only[@]}" update -qq >&2 \
    || { echo "FAILED: apt-get update for $list" >&2; exit 1; }
  version=$(offered_version)
  [ -n "$version" ] || { echo "FAILED: the lists of $list offer no $package source" >&2; exit 1; }
fi

# The stamp holds the version and how it was configured: a change of either
# builds again.
configure=("$target" no-shared no-tests --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix)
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
  # (apt checked the files against the signed lists; dpkg-source has no
  # keyring to check the .dsc's own signature, and says so.)
  ( cd "$scratch" && dpkg-source --no-copy -x "$dsc" "$source" >"$scratch/unpack.log" 2>&1 ) \
    || { cat "$scratch/unpack.log" >&2; echo "FAILED: dpkg-source -x $dsc" >&2; exit 1; }
  # Debian's pic.patch makes the 32-bit x86 assembly reach its data through
  # the GOT, as an ELF shared object must; a PE object cannot hold such
  # relocations, so the i686 build would not assemble. It is taken back
  # out: it touches only the 32-bit x86 assembly generators, which the
  # x86_64 build does not use. Debian's other patches all stay.
  if [ -f "$source/debian/patches/pic.patch" ]; then
    patch -d "$source" -R -p1 -s <"$source/debian/patches/pic.patch" >&2 \
      || { echo "FAILED: taking Debian's pic.patch back out of $source" >&2; exit 1; }
  fi
  echo "$version" >"$source/unpacked-version"
fi

# Built outside the source, so that the two triples do not meet, and with
# the posix-threads compilers the project itself uses.
work=$root/$package-$version-$triple.build
rm -rf "$work" "$prefix"
mkdir -p "$work"
log=$work/build.log
echo "Building OpenSSL $version for $triple (static, make -j$jobs; output in $log)" >&2
start=$(date +%s)
if ! ( cd "$work" \
       && "$source/Configure" "${configure[@]}" --prefix="$prefix" --libdir=lib \
       && make -j"$jobs" build_libs \
       && make install_dev ) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "FAILED: the OpenSSL build for $triple (whole output in $log)" >&2
  exit 1
fi
# The headers and libraries are all that is kept.
rm -rf "$work"
rmdir "$prefix/bin" 2>/dev/null || true
echo "$built" >"$stamp"
echo "Built OpenSSL $version for $triple in $(( $(date +%s) - start )) s: $prefix" >&2
echo "$prefix"
