# Shared by the scripts: the packages a native build and its tests need (tzdata: a
# time-lapse test runs in Europe/Berlin; mosquitto: the rig's tests start a real broker).
NATIVE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libstb-dev libbenchmark-dev binutils file
                 libboost1.81-dev libssl-dev nlohmann-json3-dev tzdata mosquitto libmosquitto-dev mosquitto-clients)
# ... what the test command's further checks need (memcheck, the fuzzers, the fault sweep, the manual
# pages, the Debian package: dpkg-shlibdeps and lintian) ...
CHECK_PACKAGES=(valgrind clang libclang-rt-14-dev strace groff-base dpkg-dev lintian)
# ... what the rig's simulation needs (scripts/bench-rig.sh and its short form in the dev suite:
# namespaces, delayed links, the broker's clients as probes, the report) ...
RIG_SIM_PACKAGES=(iproute2 vde2 iputils-ping mosquitto mosquitto-clients python3)
# ... what the Windows cross builds, their run under Wine and the zips need
# (llvm-dlltool writes the MSVC import library; clang and lld-link link a
# program against it as MSVC would; python3 writes the wheel; dpkg-dev,
# the archive's keyring, perl and make fetch and build OpenSSL from
# Debian's source package; libmosquitto's client library comes from its
# source package the same way, built with the native cmake and ninja) ...
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 wine wine64 xvfb llvm lld clang python3
                  dpkg-dev debian-archive-keyring perl make)
# ... what quenby-web's browser test needs ...
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium)
# ... what the Python and .NET bindings' tests need ...
BINDING_PACKAGES=(python3-pytest python3-pip python3-setuptools python3-venv mono-mcs mono-runtime)
# ... and 32-bit Wine, only on a machine whose kernel runs i386 programs.
WINE32_PACKAGES=(wine32:i386)

# Runs a command with its output kept back; shows it only when the command fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    cat "$log"
    echo "FAILED ($status): $*"
  fi
  rm -f "$log"
  return $status
}

# Installs what a native build needs and builds the optimised preset.
build_release() {
  bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}"
  quietly cmake --preset release
  quietly cmake --build --preset release
}

# Runs a workflow preset and says how many tests ran and how long it took;
# the count is kept in tests_run[<preset>] for the summary. A workflow that
# ran no test fails.
declare -A tests_run=()
run_workflow() {
  local preset=$1 log count start total skipped nskipped retried
  start=$(date +%s)
  log=$(mktemp)
  if ! cmake --workflow --preset "$preset" 2>&1 | tee "$log"; then
    rm -f "$log"
    echo "FAILED: the $preset workflow"
    return 1
  fi
  # CTest counts a skipped test in "out of N": it is taken off here and
  # named, so that a skip never reads as a pass.
  total=$(grep -oE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 | awk '{print $NF}')
  # A preset that runs a failed test once more (the 32-bit one, whose timed
  # tests may miss a slot under emulation) passes it on the second try:
  # such a test is named, never counted as a plain pass.
  retried=$(grep -E '^\s*[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$log" \
            | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*$/\1/' | sort -u || true)
  skipped=$(sed -n '/^The following tests did not run:/,/^[^[:space:]]/p' "$log" | grep -E '^\s+[0-9]+ - ' \
            | sed -E 's/^\s+[0-9]+ - //' || true)
  rm -f "$log"
  nskipped=0
  [ -n "$skipped" ] && nskipped=$(wc -l <<<"$skipped")
  count=$(( ${total:-0} - nskipped ))
  if [ "$count" -le 0 ]; then
    echo "FAILED: the $preset workflow ran no tests"
    return 1
  fi
  tests_run[$preset]=$count
  echo "== $preset: $count tests passed, $nskipped skipped; the workflow took $(( $(date +%s) - start )) s"
  if [ -n "$skipped" ]; then
    while IFS= read -r test; do echo "SKIPPED in $preset: $test"; done <<<"$skipped"
  fi
  if [ -n "$retried" ]; then
    while IFS= read -r test; do echo "RETRIED in $preset: $test failed once and passed when run again"; done <<<"$retried"
  fi
}
