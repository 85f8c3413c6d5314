#!/usr/bin/env bash
# Checks a Windows package: check-windows-deliverables.sh <zip> <32|64> <export>...
# It must hold every file listed below; its DLL and programs must be built
# for that bitness and need no runtime DLL beside Windows' own; the DLL must
# export exactly the names given, undecorated; the programs that use the
# library must be bound to the DLL at load time.
set -euo pipefail

# Every file the package holds under its top folder.
REQUIRED=(bin/QuenbyLib.dll lib/QuenbyLib.lib include/QuenbyLib.h bin/QuenbyTest.exe bin/quenby-host.exe
          bin/quenby.exe bin/quenby-lapse.exe README.md)
# What each program that uses the library imports from QuenbyLib.dll.
declare -A IMPORTS=([bin/QuenbyTest.exe]="GetOutputPath ReleaseShutter SetComment SetOutputPath SetShutterAperture"
                    [bin/quenby.exe]="GetOutputPath PingCamera ReleaseShutter SetComment SetOutputPath SetShutterAperture"
                    [bin/quenby-lapse.exe]="PingCamera ReleaseShutter")

[ $# -ge 3 ] || { echo "usage: $0 <zip> <32|64> <export>..."; exit 2; }
zip=$(realpath "$1")
bits=$2
shift 2
case $bits in
  32) triple=i686-w64-mingw32 kind='^PE32 .*Intel (80386|i386)' ;;
  64) triple=x86_64-w64-mingw32 kind='^PE32\+ .*x86-64' ;;
  *) echo "bitness must be 32 or 64, not '$bits'"; exit 2 ;;
esac
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
fail() { echo "FAILED: $(basename "$zip"): $*"; exit 1; }
dump() { "$triple-objdump" -p "$1"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || fail "cannot unpack it"
top=$(basename "$zip" .zip)
[ -d "$work/$top" ] || fail "holds no folder $top"
root=$work/$top

for f in "${REQUIRED[@]}"; do
  [ -f "$root/$f" ] || fail "lacks $f"
done

binaries=$(cd "$root" && find . -iname '*.exe' -o -iname '*.dll' | sed 's|^\./||' | sort)
for f in $binaries; do
  [[ $(file -b "$root/$f") =~ $kind ]] || fail "$f is not $bits-bit: $(file -b "$root/$f")"
  if dump "$root/$f" | grep -iE "DLL Name: (libstdc\+\+|libgcc_s|libwinpthread)"; then
    fail "$f needs a runtime DLL"
  fi
done

exports=$(dump "$root/bin/QuenbyLib.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
          | awk '/\[/ && $NF != "Table" {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "$expected" ] || fail "QuenbyLib.dll exports '$exports', expected '$expected'"

for program in "${!IMPORTS[@]}"; do
  imports=$(dump "$root/$program" | sed -n '/DLL Name: QuenbyLib.dll/,/^$/p' | awk 'NR > 2 && NF >= 3 {print $NF}' \
            | sort | tr '\n' ' ')
  [ "$imports" = "${IMPORTS[$program]} " ] || fail "$program imports '$imports' from QuenbyLib.dll"
done

echo "$(basename "$zip"): ${#REQUIRED[@]} files; $bits-bit, no runtime DLLs: $(echo $binaries)"
echo "QuenbyLib.dll exports: ${exports% }; bound to it: ${!IMPORTS[*]}"
