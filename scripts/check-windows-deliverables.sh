#!/usr/bin/env bash
# Checks the 32-bit Windows deliverables in the build given as $1: PE32 for
# Intel 386, the seven undecorated exports, QuenbyTest bound to the DLL at
# load time, and no runtime DLL beside Windows' own.
set -euo pipefail
bin=$1/bin
dump() { i686-w64-mingw32-objdump -p "$1"; }
fail() { echo "FAILED: $*"; exit 1; }

for f in QuenbyLib.dll QuenbyTest.exe quenby-host.exe; do
  info=$(dump "$bin/$f")
  grep "file format pei-i386" <<<"$info" >/dev/null || fail "$f is not PE32 i386"
  if grep -iE "DLL Name: (libstdc\+\+|libgcc_s|libwinpthread)" <<<"$info"; then
    fail "$f needs a runtime DLL"
  fi
done

exports=$(dump "$bin/QuenbyLib.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF != "Table" {print $NF}' | sort | tr '\n' ' ')
expected="GetOutputPath PingCamera ReleaseShutter SetComment SetOutputPath SetShutterAperture SetZoomPosition "
[ "$exports" = "$expected" ] || fail "QuenbyLib.dll exports '$exports', expected '$expected'"

imports=$(dump "$bin/QuenbyTest.exe" | sed -n '/DLL Name: QuenbyLib.dll/,/^$/p' | awk 'NR > 2 && NF >= 3 {print $NF}' | sort | tr '\n' ' ')
[ "$imports" = "GetOutputPath ReleaseShutter SetComment SetOutputPath SetShutterAperture " ] \
  || fail "QuenbyTest.exe imports '$imports' from QuenbyLib.dll"

echo "Windows deliverables: PE32 i386; QuenbyLib.dll exports: $exports"
echo "QuenbyTest.exe imports from QuenbyLib.dll: $imports; no runtime DLLs needed"
