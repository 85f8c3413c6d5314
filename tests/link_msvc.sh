#!/usr/bin/env bash
# What a program built with MSVC's tools does with the zip's QuenbyLib.lib:
# clang compiles a caller for the MSVC target (no C runtime: the import is
# all that matters), lld-link (MSVC's command line) links it against
# QuenbyLib.lib alone, and the program runs with QuenbyLib.dll beside it.
# With no host running, PingCamera answers REMOTE_NOT_RUNNING (1), which the
# program returns plus 40 as its exit status.
# Usage: link_msvc.sh <32|64> QuenbyLib.lib QuenbyLib.dll CLANG LLD_LINK [RUNNER...]
set -euo pipefail
bits=$1 lib=$2 dll=$3 clang=$4 lld_link=$5
shift 5
case $bits in
  32) target=i686-pc-windows-msvc machine=X86 ;;
  64) target=x86_64-pc-windows-msvc machine=X64 ;;
  *) echo "bitness must be 32 or 64, not '$bits'"; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-msvc-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/caller.c" <<'C'
__declspec(dllimport) int __stdcall PingCamera(void);
int entry(void) { return 40 + PingCamera(); }
C
"$clang" --target="$target" -ffreestanding -O1 -c "$work/caller.c" -o "$work/caller.obj"
"$lld_link" /nologo /nodefaultlib /entry:entry /subsystem:console /machine:"$machine" \
  /out:"$work/caller.exe" "$work/caller.obj" "$lib"
cp "$dll" "$work/"
status=0
(cd "$work" && "$@" ./caller.exe) || status=$?
[ $status -eq 41 ] || { echo "FAILED: the program linked with QuenbyLib.lib ended $status, not 41 (40 + REMOTE_NOT_RUNNING)"; exit 1; }
echo "linked by lld-link against QuenbyLib.lib ($bits-bit) alone; PingCamera through QuenbyLib.dll answered 1"
