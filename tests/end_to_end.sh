#!/usr/bin/env bash
# QuenbyTest against the quenby-host program, each in a process of its own
# and each started by the command given: directly, under valgrind, or under
# Wine (of either bitness). One shot, a two-shot webcam sequence, then the
# host's clean stop on Ctrl+C.
#
#   end_to_end.sh host <command that runs quenby-host> tool <command that runs QuenbyTest>
#
# The programs' paths must be absolute: QuenbyTest runs in a scratch folder.
set -euo pipefail

host=()
tool=()
[ "${1:-}" = host ] || { echo "usage: $0 host <command...> tool <command...>"; exit 2; }
shift
while [ $# -gt 0 ] && [ "$1" != tool ]; do host+=("$1"); shift; done
[ $# -gt 0 ] && shift
tool=("$@")
[ ${#host[@]} -gt 0 ] && [ ${#tool[@]} -gt 0 ] || { echo "usage: $0 host <command...> tool <command...>"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-e2e-XXXXXX")
source "$(dirname "$0")/../scripts/with-host.sh"
cleanup() {
  stop_host >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

# A namespace of its own (on Linux; Windows has one per session).
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
mkdir "$work/pictures" "$work/cwd"
pictures=$work/pictures
# A Windows program sees this machine's files on drive Z:.
case "${host[-1]}" in *.exe) pictures="Z:$pictures" ;; esac

start_host "${host[@]}" --output-dir "$pictures" --save-delay 100 || fail "quenby-host did not start"

cd "$work/cwd"
# Windows programs end their lines with CR LF.
status=0
single=$("${tool[@]}" 2>&1) || status=$?
echo "$single"
[ "$status" = 0 ] || fail "QuenbyTest ended with $status"
grep -qE '^Success, image saved as: .*IMG_0001\.jpg'$'\r''?$' <<<"$single" || fail "the single shot"

status=0
webcam=$("${tool[@]}" -w 2 -i 1 2>&1) || status=$?
echo "$webcam"
[ "$status" = 0 ] || fail "QuenbyTest -w 2 -i 1 ended with $status"
grep -qE '^Starting webcam sequence of 2 shots with 1 secs between shots'$'\r''?$' <<<"$webcam" \
  || fail "the webcam sequence did not start"
renamed=$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}: Image renamed '"'"'webcam\.jpg'"'"$'\r''?$' <<<"$webcam" || true)
[ "$renamed" = 2 ] || fail "the webcam sequence renamed $renamed pictures, not 2"
file webcam.jpg | grep -q "JPEG image data" || fail "webcam.jpg is not a JPEG picture"

status=0
stop_host >"$work/stopped.log" || status=$?   # (not in a subshell: the host is this shell's child)
cat "$work/stopped.log"
[ "$status" = 0 ] || fail "quenby-host ended with $status after Ctrl+C"
grep -q "stopped after 3 picture(s)" "$work/stopped.log" || fail "quenby-host did not report its 3 pictures"
echo "end to end: 3 pictures taken, the host stopped cleanly"
