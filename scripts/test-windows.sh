#!/usr/bin/env bash
# The Windows half of the test command. Each bitness is built as a package
# with its tests; every suite runs under Wine in a session of our own, and
# each package is checked as it is made (cmake/check_package.cmake). Then
# the programs of one bitness run against those of the other.
#
# 32-bit programs need a kernel that runs i386 code, or qemu-user registered
# as the interpreter of i386 programs, which this sets up where it can
# (scripts/setup-i386.sh). Where neither is possible, the 32-bit suites and
# the mixed runs are skipped, said so on lines of their own, and only the
# 32-bit package is built and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/wine-session.sh
source scripts/setup-i386.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

windows_tests_start=$(date +%s)
run32=yes
if ensure_i386; then
  echo "32-bit programs run here $i386_way${i386_via:+ (binfmt_misc handler $i386_via)}"
  # 32-bit Wine goes in before the session's prefix is made below: a prefix
  # that 64-bit Wine made alone cannot start 32-bit programs.
  packages_before=$(mktemp)
  i386_packages >"$packages_before"
  wine32_start=$(date +%s)
  bash scripts/ensure-packages.sh "${WINE32_PACKAGES[@]}"
  i386_tell_installed "$packages_before" "$wine32_start"
  rm -f "$packages_before"
  # The 32-bit loader itself must start; 64-bit Wine asked to run a 32-bit
  # program prints errors and still ends with 0.
  version=$(/usr/lib/wine/wine --version) || { echo "FAILED: 32-bit Wine does not start"; exit 1; }
  echo "32-bit Wine: $version"
else
  run32=""
fi

# One cleanup for everything started below, on every way out.
trap stop_wine EXIT
start_wine
if [ -n "$run32" ]; then
  if ! why=$(prove_wine32); then
    echo "FAILED: 32-bit Wine does not run a 32-bit Windows program built just now (i386 programs run $i386_way): $why"
    exit 1
  fi
  echo "32-bit Wine runs a 32-bit Windows program built just now"
fi

# The rig under Wine meets the Linux broker and is made by the Linux
# quenby-rig init; a Linux node runs beside the Windows one.
echo "== The Linux quenby-rig, quenby-node and quenby-host for the rig under Wine"
[ -f build/dev/build.ninja ] || quietly cmake --preset dev
cmake --build --preset dev --target quenby-rig quenby-node quenby-host
linux_rig=("$PWD/build/dev/rig/quenby-rig" /usr/sbin/mosquitto)
linux_node=(--linux-node "$PWD/build/dev/rig/quenby-node" "$PWD/build/dev/host/quenby-host")

echo "== Windows 64-bit: build, every suite under wine64 one test at a time, package"
run_workflow win64
echo "Package: $(ls build/win64/QuenbyLib-*-win64.zip)"
echo "== quenby-web.exe and quenby-host.exe under wine64, asked over HTTP from Linux"
/usr/bin/python3 web/tests/api_over_http.py --runner /usr/lib/wine/wine64 \
  "$PWD/build/win64/bin/quenby-host.exe" "$PWD/build/win64/bin/quenby-web.exe"
echo "== quenby-node.exe and quenby-rig.exe under wine64 with the Linux broker: a shot gathered"
/usr/bin/python3 rig/tests/rig_over_wine.py --runner /usr/lib/wine/wine64 "${linux_node[@]}" "${linux_rig[@]}" \
  "$PWD/build/win64/bin/quenby-host.exe" "$PWD/build/win64/bin/quenby-node.exe" "$PWD/build/win64/bin/quenby-rig.exe"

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

  echo "== quenby-web.exe and quenby-host.exe under 32-bit Wine, asked over HTTP from Linux"
  /usr/bin/python3 web/tests/api_over_http.py --runner /usr/lib/wine/wine \
    "$PWD/build/win32/bin/quenby-host.exe" "$PWD/build/win32/bin/quenby-web.exe"
  echo "== quenby-node.exe and quenby-rig.exe under 32-bit Wine with the Linux broker: a shot gathered"
  /usr/bin/python3 rig/tests/rig_over_wine.py --runner /usr/lib/wine/wine "${linux_node[@]}" "${linux_rig[@]}" \
    "$PWD/build/win32/bin/quenby-host.exe" "$PWD/build/win32/bin/quenby-node.exe" "$PWD/build/win32/bin/quenby-rig.exe"
  echo "== Mixed bitness under Wine: 64-bit QuenbyTest.exe with 32-bit quenby-host.exe"
  bash tests/end_to_end.sh host /usr/lib/wine/wine "$PWD/build/win32/bin/quenby-host.exe" \
                           tool /usr/lib/wine/wine64 "$PWD/build/win64/bin/QuenbyTest.exe"
  echo "== Mixed bitness under Wine: 32-bit QuenbyTest.exe with 64-bit quenby-host.exe"
  bash tests/end_to_end.sh host /usr/lib/wine/wine64 "$PWD/build/win64/bin/quenby-host.exe" \
                           tool /usr/lib/wine/wine "$PWD/build/win32/bin/QuenbyTest.exe"
else
  echo "SKIPPED: the 32-bit Windows suites: this machine cannot run i386 programs ($i386_why)"
  echo "SKIPPED: quenby-web.exe under 32-bit Wine asked over HTTP: needs the 32-bit run"
  echo "SKIPPED: quenby-node.exe and quenby-rig.exe under 32-bit Wine with the Linux broker: needs the 32-bit run"
  echo "SKIPPED: mixed bitness under Wine (64-bit QuenbyTest.exe with 32-bit quenby-host.exe and the reverse):" \
       "needs the 32-bit run"
  echo "== Windows 32-bit (the deliverables): build and package only"
  quietly cmake --preset win32 -DBUILD_TESTING=OFF
  cmake --build --preset win32
  cpack --preset win32
  echo "Package: $(ls build/win32/QuenbyLib-*-win32.zip)"
fi

echo "== Windows part: ${tests_run[win64]} tests in the 64-bit build" \
     "$([ -n "$run32" ] && echo "and ${tests_run[win32]} in the 32-bit one (run $i386_way), both mixed runs" \
       || echo "(32-bit suites skipped)")," \
     "$(( $(date +%s) - windows_tests_start )) s"
