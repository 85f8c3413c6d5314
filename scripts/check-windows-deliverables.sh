#!/usr/bin/env bash
# Checks a Windows package: check-windows-deliverables.sh <zip> <32|64> <export>...
# (the exports as the .def lists them, PingCamera@0). It must hold every file
# listed below, none of them empty, and every README link must point into it;
# its own README.md must name every program and the wheel it holds;
# its DLL and programs must be built for that bitness, stripped, and need no
# runtime DLL beside Windows' own; the DLL must export exactly the names
# given, undecorated; the programs that use the library must be bound to the
# DLL at load time, importing the calls they bind, and the others must not
# import it at all; QuenbyLib.lib must be an MSVC import library of those
# names; the Python wheel must carry the same DLL, stripped.
set -euo pipefail

# Every file the package holds under its top folder.
REQUIRED=(bin/QuenbyLib.dll lib/QuenbyLib.lib lib/libQuenbyLib.dll.a include/QuenbyLib.h bin/QuenbyTest.exe
          bin/quenby-host.exe bin/quenby.exe bin/quenby-lapse.exe bin/quenby-web.exe bin/quenby-node.exe
          bin/quenby-rig.exe README.md LICENSE bindings/README.md cli/README.md lapse/README.md web/README.md
          web/quenby-web.png rig/README.md examples/snap.c bindings/dotnet/Quenby.cs bindings/dotnet/Quenby.csproj
          bindings/dotnet/Quenby.dll.config)
# What each program that uses the library imports from QuenbyLib.dll: the
# calls it binds through common::LibraryCalls, no more.
declare -A IMPORTS=([bin/QuenbyTest.exe]="GetOutputPath ReleaseShutter SetComment SetOutputPath SetShutterAperture"
                    [bin/quenby.exe]="GetOutputPath PingCamera ReleaseShutter SetComment SetOutputPath SetShutterAperture"
                    [bin/quenby-lapse.exe]="PingCamera ReleaseShutter"
                    [bin/quenby-web.exe]="GetOutputPath PingCamera ReleaseShutter SetComment SetOutputPath SetShutterAperture"
                    [bin/quenby-node.exe]="GetOutputPath PingCamera ReleaseShutter SetComment SetOutputPath SetShutterAperture")
# The programs that do not use the library: the controller talks only to
# the nodes, the simulator is the other side of the library.
NO_LIBRARY=(bin/quenby-rig.exe bin/quenby-host.exe)

[ $# -ge 3 ] || { echo "usage: $0 <zip> <32|64> <export>..."; exit 2; }
zip=$(realpath "$1")
bits=$2
shift 2
case $bits in
  32) triple=i686-w64-mingw32 kind='^PE32 .*Intel (80386|i386)' wheel_tag=win32 ;;
  64) triple=x86_64-w64-mingw32 kind='^PE32\+ .*x86-64' wheel_tag=win_amd64 ;;
  *) echo "bitness must be 32 or 64, not '$bits'"; exit 2 ;;
esac
expected=$(printf '%s\n' "${@%@*}" | sort | tr '\n' ' ')
# What MSVC's linker looks up in the import library: __imp_ and the
# decorated __stdcall name on 32-bit (__imp__PingCamera@0).
if [ "$bits" = 32 ]; then
  expected_imports=$(printf '__imp__%s\n' "$@" | sort | tr '\n' ' ')
else
  expected_imports=$(printf '__imp_%s\n' "${@%@*}" | sort | tr '\n' ' ')
fi
fail() { echo "FAILED: $(basename "$zip"): $*"; exit 1; }
dump() { "$triple-objdump" -p "$1"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || fail "cannot unpack it"
top=$(basename "$zip" .zip)
[ -d "$work/$top" ] || fail "holds no folder $top"
root=$work/$top

wheels=$(cd "$root" && ls python/quenbylib-*-py3-none-$wheel_tag.whl 2>/dev/null || true)
[ "$(wc -w <<<"$wheels")" = 1 ] || fail "holds not one Python wheel python/quenbylib-*-py3-none-$wheel_tag.whl: '$wheels'"
REQUIRED+=("$wheels")
for f in "${REQUIRED[@]}"; do
  [ -f "$root/$f" ] || fail "lacks $f"
  [ -s "$root/$f" ] || fail "$f is empty"
done

# Every relative link of the READMEs (the part before any #) is in the zip.
for readme in $(cd "$root" && find . -name '*.md' | sed 's|^\./||'); do
  for link in $(grep -oE '\]\([^)#]+' "$root/$readme" | sed 's/^](//' | grep -vE '^[a-z]+:' || true); do
    [ -e "$root/$(dirname "$readme")/$link" ] || fail "$readme links to $link, which it does not hold"
  done
done

# The zip's README is written for it (from packaging/windows/README.md.in):
# it tells of every program and of this wheel, and nothing in it was left
# unfilled.
for named in $(cd "$root" && ls bin) "$(basename "$wheels")"; do
  grep -qF -- "$named" "$root/README.md" || fail "README.md does not name $named"
done
if grep -nE '@[A-Z_]+@' "$root/README.md"; then
  fail "README.md has names left unfilled"
fi

mkdir "$work/wheel"
(cd "$work/wheel" && cmake -E tar xf "$root/$wheels") || fail "cannot unpack $wheels"
[ -s "$work/wheel/quenbylib/QuenbyLib.dll" ] || fail "$wheels does not carry quenbylib/QuenbyLib.dll"
grep -qx "Tag: py3-none-$wheel_tag" "$work/wheel"/quenbylib-*.dist-info/WHEEL || fail "$wheels is not tagged $wheel_tag"

# pip, told it installs for that Windows platform, takes the wheel offline.
if python3 -m pip --version >/dev/null 2>&1; then
  python3 -m pip install --quiet --no-index --no-cache-dir --disable-pip-version-check --root-user-action=ignore \
    --platform "$wheel_tag" --only-binary=:all: --target "$work/pip" "$root/$wheels" >"$work/pip.log" 2>&1 \
    || { cat "$work/pip.log"; fail "pip does not install $wheels for $wheel_tag"; }
  [ -f "$work/pip/quenbylib/QuenbyLib.dll" ] || fail "pip installed $wheels without quenbylib/QuenbyLib.dll"
  pip_said="pip installs it for $wheel_tag"
else
  echo "SKIPPED: installing $wheels with pip for $wheel_tag (python3-pip not installed)"
  pip_said="not installed with pip"
fi

binaries=$(cd "$root" && find . -iname '*.exe' -o -iname '*.dll' | sed 's|^\./||' | sort)
for f in $binaries "wheel:quenbylib/QuenbyLib.dll"; do
  path=$root/$f
  [[ $f == wheel:* ]] && path=$work/wheel/${f#wheel:}
  [[ $(file -b "$path") =~ $kind ]] || fail "$f is not $bits-bit: $(file -b "$path")"
  if dump "$path" | grep -iE "DLL Name: (libstdc\+\+|libgcc_s|libwinpthread)"; then
    fail "$f needs a runtime DLL"
  fi
  # Stripped: no symbol table, no debugging sections.
  if "$triple-objdump" -h "$path" | grep -q '\.debug_' || [ -n "$("$triple-nm" "$path" 2>/dev/null | head -1)" ]; then
    fail "$f is not stripped"
  fi
done

exports=$(dump "$root/bin/QuenbyLib.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
          | awk '/\[/ && $NF != "Table" {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "$expected" ] || fail "QuenbyLib.dll exports '$exports', expected '$expected'"
wheel_exports=$(dump "$work/wheel/quenbylib/QuenbyLib.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
                | awk '/\[/ && $NF != "Table" {print $NF}' | sort | tr '\n' ' ')
[ "$wheel_exports" = "$expected" ] || fail "the wheel's QuenbyLib.dll exports '$wheel_exports', expected '$expected'"

# The short import format MSVC writes itself: one import descriptor for
# QuenbyLib.dll, and each call by the name the caller's object refers to.
lib_symbols=$("$triple-nm" "$root/lib/QuenbyLib.lib" 2>/dev/null || true)
grep -qE ' __IMPORT_DESCRIPTOR_QuenbyLib$' <<<"$lib_symbols" \
  || fail "lib/QuenbyLib.lib is not an MSVC-style import library of QuenbyLib.dll"
lib_imports=$(awk '$NF ~ /^__imp_/ {print $NF}' <<<"$lib_symbols" | sort -u | tr '\n' ' ')
[ "$lib_imports" = "$expected_imports" ] || fail "lib/QuenbyLib.lib offers '$lib_imports', expected '$expected_imports'"

for program in "${!IMPORTS[@]}"; do
  imports=$(dump "$root/$program" | sed -n '/DLL Name: QuenbyLib.dll/,/^$/p' | awk 'NR > 2 && NF >= 3 {print $NF}' \
            | sort | tr '\n' ' ')
  [ "$imports" = "${IMPORTS[$program]} " ] || fail "$program imports '$imports' from QuenbyLib.dll"
done
for program in "${NO_LIBRARY[@]}"; do
  # (Read whole first: grep -q would end the pipe early, and pipefail then hides the match.)
  needs=$(dump "$root/$program" | grep -i 'DLL Name:' || true)
  if grep -qi 'DLL Name: QuenbyLib.dll' <<<"$needs"; then
    fail "$program imports QuenbyLib.dll, which it does not use"
  fi
done

echo "$(basename "$zip"): ${#REQUIRED[@]} files; $bits-bit, no runtime DLLs: $(echo $binaries)"
echo "QuenbyLib.dll exports: ${exports% }; bound to it: ${!IMPORTS[*]}; not: ${NO_LIBRARY[*]}"
echo "all stripped, none empty; README links all inside, README.md names every program and the wheel; QuenbyLib.lib (MSVC) offers: ${lib_imports% }; $wheels carries QuenbyLib.dll, $pip_said"
