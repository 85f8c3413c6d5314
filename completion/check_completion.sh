#!/usr/bin/env bash
# Sources the completions in a bare bash (no bash-completion package) and
# checks what they offer for a few command lines.
# Usage: check_completion.sh COMPLETION_DIR
set -u
dir=$1
source "$dir/quenby" || exit 1
source "$dir/quenby-lapse" || exit 1
source "$dir/quenby-rig" || exit 1
source "$dir/quenby-node" || exit 1
failed=0

# expect "LINE, the last word being completed" "WANTED REPLIES (sorted)"
expect() {
    local line=$1 wanted=$2 function
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: '$line' offers '$got', not '$wanted'"
        failed=1
    fi
}

expect "quenby " "doctor help output-dir ping set shoot"
expect "quenby s" "set shoot"
expect "quenby --json sh" "shoot"
expect "quenby --j" "--json"
expect "quenby shoot --" "--filename --help --json --overwrite --timeout --version --wait-for-host"
expect "quenby set --c" "--comment"
expect "quenby set --shutter " ""
expect "quenby ping --t" ""
expect "quenby shoot --f" "--filename"
expect "quenby shoot --o" "--overwrite"
# An option already given is not offered again, in either form; a value is
# not taken for one.
expect "quenby shoot --timeout 5 --" "--filename --help --json --overwrite --version --wait-for-host"
expect "quenby shoot --timeout=5 --filename x.jpg --" "--help --json --overwrite --version --wait-for-host"
expect "quenby --json shoot --overwrite --" "--filename --help --timeout --version --wait-for-host"
expect "quenby shoot -h --" "--filename --json --overwrite --timeout --version --wait-for-host"
expect "quenby set --comment --shutter --aperture 1 --" "--help --json --output-dir --shutter --version"
expect "quenby set --comment shoot --" "--aperture --help --json --output-dir --shutter --version"
# After help, the command to tell of, once.
expect "quenby help " "doctor help output-dir ping set shoot"
expect "quenby help sh" "shoot"
expect "quenby help shoot s" ""
expect "quenby-rig " "init lapse nodes serve set shoot"
expect "quenby-rig --credentials c.cred s" "serve set shoot"
expect "quenby-rig --c" "--credentials"
expect "quenby-rig --credentials c.cred shoot --" "--at --deadline --gather --help --json --nodes --now --tolerance-ms --version"
expect "quenby-rig --credentials c.cred shoot --at +100 --n" "--nodes --now"
expect "quenby-rig --credentials c.cred lapse --every 5 --frames 3 --" "--at-lead --deadline --gather --help --json --nodes --tolerance-ms --version"
expect "quenby-rig --credentials c.cred set --comment shoot --" "--aperture --deadline --help --json --nodes --output-dir --shutter --version"
expect "quenby-rig --credentials c.cred nodes --" "--help --json --version"
expect "quenby-rig --credentials c.cred serve --" "--deadline --gather --help --listen --token-file --tolerance-ms --version"
expect "quenby-rig --credentials c.cred serve --listen 0.0.0.0 --t" "--token-file --tolerance-ms"
expect "quenby-rig --credentials c.cred serve --listen " ""
expect "quenby-node --" "--advertise --clock-tolerance-ms --credentials --help --keepalive --listen --pictures --version"
expect "quenby-node --credentials n.cred --listen :8470 --p" "--pictures"
expect "quenby-node --keepalive=5 --" "--advertise --clock-tolerance-ms --credentials --help --listen --pictures --version"
expect "quenby-node --listen " ""
expect "quenby-rig init rig --" "--broker-host --help --nodes --port --tls --version"
expect "quenby-rig --credentials c.cred shoot --deadline " ""
expect "quenby-lapse --l" "--late --latest"
expect "quenby-lapse --every 5 --late " "catch-up skip"
expect "quenby-lapse --on-error c" "continue"
expect "quenby-lapse --every 1 --frames " ""
expect "quenby-lapse --v" "--verbose --version"
expect "quenby-lapse --verbose --v" "--version"
expect "quenby-lapse --exec --every --frames 3 --e" "--every"
expect "quenby-lapse --every=5 --e" "--exec"
expect "quenby-lapse --every 5 --frames 9 --name x --f" "--forever"
expect "quenby-lapse --h" "--help --hooks-at-end"
expect "quenby-lapse --every 1 --exec x --hooks-at-end " "leave stop wait"
expect "quenby-lapse --every 1 --exec x --max-hooks " ""
expect "quenby-lapse --i" "--ignore-hook-failures"

# A directory's name for --output-dir, and only directories.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pictures" && touch "$scratch/picture.jpg"
expect "quenby set --output-dir $scratch/pi" "$scratch/pictures"
expect "quenby shoot --filename $scratch/pic" "$scratch/picture.jpg $scratch/pictures"
expect "quenby-lapse --every 1 --latest $scratch/picture." "$scratch/picture.jpg"

[ $failed -eq 0 ] && echo "completion: all well"
exit $failed
