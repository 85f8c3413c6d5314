#!/usr/bin/env bash
# The Windows half of the test command. Each bitness is built as a package
# with its tests; every suite runs under Wine in a session of our own, and
# each package is checked as it is made (cmake/check_package.cmake). Then
# the programs of one bitness run against those of the other.
#
# 32-bit programs need a kernel that runs i386 code. Where it cannot, the
# 32-bit suites and the mixed runs are skipped, said so on lines of their
# own, and only the 32-bit package is built and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/wine-session.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

# Whether this machine's kernel runs an i386 program: a static one of 93
# bytes (ELF header, one program header, then mov eax,1; xor ebx,ebx;
# int 0x80, which is exit(0)). Prints why not when it cannot.
can_run_i386() {
  local dir probe out status=0
  mkdir -p build
  dir=$(mktemp -d build/i386-probe-XXXXXX)
  probe=$dir/exit0
  printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0''\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0''\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0' >"$probe"
  printf '\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\135\0\0\0\135\0\0\0\5\0\0\0\0\20\0\0' >>"$probe"
  printf '\270\1\0\0\0\61\333\315\200' >>"$probe"
  chmod +x "$probe"
  out=$("$probe" 2>&1) || status=$?
  rm -rf "$dir"
  [ $status -eq 0 ] && return 0
  case $out in
    *"Exec format error"*) echo "exec format error" ;;
    *) echo "status $status: $out" ;;
  esac
  return 1
}

windows_tests_start=$(date +%s)
run32=yes
if ! why32=$(can_run_i386); then
  run32=""
fi
if [ -n "$run32" ]; then
  bash scripts/ensure-packages.sh "${WINE32_PACKAGES[@]}"
  # The 32-bit loader itself must start; 64-bit Wine asked to run a 32-bit
  # program prints errors and still ends with 0.
  version=$(/usr/lib/wine/wine --version) || { echo "FAILED: 32-bit Wine does not start"; exit 1; }
  echo "32-bit Wine: $version"
fi

# One cleanup for everything started below, on every way out.
trap stop_wine EXIT
start_wine

echo "== Windows 64-bit: build, every suite under wine64 one test at a time, package"
run_workflow win64
echo "Package: $(ls build/win64/QuenbyLib-*-win64.zip)"

if [ -n "$run32" ]; then
  echo "== Windows 32-bit (the deliverables): build, every suite under 32-bit Wine, package"
  run_workflow win32
  # The same suites run in both builds: fewer here means some did not run
  # (a test program that did not start lists no tests).
  if [ "${tests_run[win32]}" != "${tests_run[win64]}" ]; then
    echo "FAILED: ${tests_run[win32]} tests ran in the 32-bit build, ${tests_run[win64]} in the 64-bit one"
    exit 1
  fi
  echo "Package: $(ls build/win32/QuenbyLib-*-win32.zip)"

  echo "== Mixed bitness under Wine: 64-bit QuenbyTest.exe with 32-bit quenby-host.exe"
  bash tests/end_to_end.sh host /usr/lib/wine/wine "$PWD/build/win32/bin/quenby-host.exe" \
                           tool /usr/lib/wine/wine64 "$PWD/build/win64/bin/QuenbyTest.exe"
  echo "== Mixed bitness under Wine: 32-bit QuenbyTest.exe with 64-bit quenby-host.exe"
  bash tests/end_to_end.sh host /usr/lib/wine/wine64 "$PWD/build/win64/bin/quenby-host.exe" \
                           tool /usr/lib/wine/wine "$PWD/build/win32/bin/QuenbyTest.exe"
else
  echo "SKIPPED: the 32-bit Windows suites: this machine's kernel cannot run i386 programs ($why32)"
  echo "SKIPPED: mixed bitness under Wine (64-bit QuenbyTest.exe with 32-bit quenby-host.exe and the reverse):" \
       "needs the 32-bit run"
  echo "== Windows 32-bit (the deliverables): build and package only"
  quietly cmake --preset win32 -DBUILD_TESTING=OFF
  cmake --build --preset win32
  cpack --preset win32
  echo "Package: $(ls build/win32/QuenbyLib-*-win32.zip)"
fi

echo "== Windows part: ${tests_run[win64]} tests in the 64-bit build" \
     "$([ -n "$run32" ] && echo "and ${tests_run[win32]} in the 32-bit one, both mixed runs" || echo "(32-bit suites skipped)")," \
     "$(( $(date +%s) - windows_tests_start )) s"
