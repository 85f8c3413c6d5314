#!/usr/bin/env bash
# Fetches Debian's source package of cpp-httplib (its header-only httplib.h,
# with Debian's patches applied) for the Windows builds of quenby-web:
# Debian's libcpp-httplib-dev is a compiled Linux library whose header only
# declares, which mingw-w64 cannot use. Done once; the folder is reused.
#
#   scripts/fetch-httplib-source.sh [DIR]     (default: build/third_party/cpp-httplib)
#
# Prints the folder holding httplib.h on its last line. On the machine it
# adds one apt sources file (deb-src for bookworm main, named below) and the
# package lists apt keeps for it; the file stays, so that a later run and
# `apt-get source` by hand find the same source. Nothing else is changed.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/third_party/cpp-httplib}
package=cpp-httplib
version=0.11.4+ds-1+deb12u1
if [ -f "$dest/httplib.h" ]; then
  echo "$dest"
  exit 0
fi
bash scripts/ensure-packages.sh dpkg-dev debian-archive-keyring >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
list=/etc/apt/sources.list.d/quenby-debian-src.sources
if [ ! -f "$list" ]; then
  echo "Adding $list (deb-src, bookworm main, for Debian's $package source package)" >&2
  $sudo tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
lock=(-o DPkg::Lock::Timeout=900)
# Only this file's lists are read or refreshed; the others stay as they are.
only=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0)
$sudo apt-get "${lock[@]}" "${only[@]}" update -qq >&2 \
  || { echo "FAILED: apt-get update for $list" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
( cd "$scratch" && $sudo apt-get "${lock[@]}" "${only[@]}" source --download-only -qq "$package=$version" >&2 ) \
  || { echo "FAILED: apt-get source $package=$version" >&2; exit 1; }
dsc=$(ls "$scratch"/*.dsc)
( cd "$scratch" && dpkg-source -x "$dsc" extracted >&2 ) \
  || { echo "FAILED: dpkg-source -x $dsc" >&2; exit 1; }
[ -f "$scratch/extracted/httplib.h" ] || { echo "FAILED: no httplib.h in $package's source" >&2; exit 1; }
mkdir -p "$dest"
cp "$scratch/extracted/httplib.h" "$scratch/extracted/LICENSE" "$dest/"
echo "Fetched $dest/httplib.h from Debian's $package $version source package" >&2
echo "$dest"
