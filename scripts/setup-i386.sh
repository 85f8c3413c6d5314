# Makes this machine run i386 programs for the 32-bit Windows suites
# (sourced by scripts/test-windows.sh). The kernel's own IA-32 support comes
# first. Where the kernel refuses i386 programs, Debian's qemu-user from
# bookworm-backports is registered with binfmt_misc as their interpreter,
# which needs root and lasts until reboot. Everything this changes on the
# machine is printed. Bookworm's own qemu (7.2) runs small programs but not
# Wine: it takes MAP_FIXED_NOREPLACE as a hint, and Wine's reservation of its
# address space then fails after about a minute; hence version 10 at least.
#
#   ensure_i386    when i386 programs run here, sets i386_way (how, short)
#                  and i386_via (which binfmt_misc handler runs them, if
#                  one does) and returns 0; else sets i386_why, returns 1
#   prove_wine32   runs a 32-bit Windows program under 32-bit Wine, in the
#                  Wine session, within a time limit; says why not on failure
i386_way=""
i386_via=""
i386_why=""
i386_qemu_min=10
i386_binfmt=/proc/sys/fs/binfmt_misc
i386_apt_source=/etc/apt/sources.list.d/bookworm-backports.sources
i386_apt_pin=/etc/apt/preferences.d/qemu-user-from-backports
# The ELF identification of an i386 program (executable or shared object)
# and the mask over it; the kernel reads the \x escapes itself.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
i386_sudo=""

# Runs a static i386 program of 93 bytes (ELF header, one program header,
# then mov eax,1; xor ebx,ebx; int 0x80, which is exit(0)) with QEMU_VERSION
# set: run by the kernel it just ends; run by qemu-user, qemu prints its
# version instead. Prints what it printed and ends as it did.
i386_probe() {
  local dir probe status=0
  mkdir -p build
  dir=$(mktemp -d build/i386-probe-XXXXXX) || return 1
  probe=$dir/exit0
  printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0''\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0''\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0' >"$probe"
  printf '\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\135\0\0\0\135\0\0\0\5\0\0\0\0\20\0\0' >>"$probe"
  printf '\270\1\0\0\0\61\333\315\200' >>"$probe"
  chmod +x "$probe"
  QEMU_VERSION=1 "$probe" 2>&1 || status=$?
  rm -rf "$dir"
  return $status
}

# The binfmt_misc handlers that take i386 programs, one line each: name and
# interpreter. Compares each enabled handler's magic, under its mask, with
# the identification above.
i386_handlers() {
  local entry offset magic mask want i m flags
  [ -e "$i386_binfmt/status" ] || return 0
  want=$(printf "$i386_magic" | od -An -v -tx1 | tr -d ' \n')
  for entry in "$i386_binfmt"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    [ "$(head -n 1 "$entry")" = enabled ] || continue
    offset=$(sed -n 's/^offset //p' "$entry")
    magic=$(sed -n 's/^magic //p' "$entry")
    mask=$(sed -n 's/^mask //p' "$entry")
    [ "${offset:-x}" = 0 ] && [ -n "$magic" ] && [ ${#magic} -le ${#want} ] || continue
    [ -n "$mask" ] || mask=$(printf 'f%.0s' $(seq 1 ${#magic}))
    for (( i = 0; i < ${#magic}; i += 2 )); do
      m=$(( 16#${mask:i:2} ))
      (( (16#${magic:i:2} & m) == (16#${want:i:2} & m) )) || continue 2
    done
    flags=$(sed -n 's/^flags: *//p' "$entry")
    echo "${entry##*/} -> $(sed -n 's/^interpreter //p' "$entry"), flags ${flags:-none}"
  done
}

# Finds out whether and how i386 programs run: sets i386_way and i386_via
# and returns 0, or sets i386_why and returns 1.
i386_check() {
  local out status=0 version
  i386_way=""
  i386_via=$(i386_handlers | paste -sd ';')
  out=$(i386_probe) || status=$?
  if [ $status -ne 0 ]; then
    case $out in
      *"Exec format error"*) i386_why="the kernel refuses i386 programs (exec format error)" ;;
      *) i386_why="an i386 program ended with status $status: $out" ;;
    esac
    return 1
  fi
  if [ -z "$out" ]; then
    # Not qemu; whether it runs Wine, prove_wine32 tells.
    i386_way=${i386_via:+"through a binfmt_misc handler"}
    i386_way=${i386_way:-"natively (Linux $(uname -r))"}
    return 0
  fi
  version=$(sed -nE 's/^qemu-i386 version ([0-9][0-9.]*).*/\1/p' <<<"$out" | head -n 1)
  if [ -z "$version" ]; then
    i386_why="i386 programs run through a binfmt_misc handler that is not qemu-user ($i386_via), printing: $out"
    return 1
  fi
  if [ "${version%%.*}" -lt $i386_qemu_min ]; then
    i386_why="i386 programs run under qemu-user $version, which cannot run Wine (needs $i386_qemu_min or later)"
    i386_why+=": $i386_via"
    return 1
  fi
  i386_way="under qemu-user $version"
  return 0
}

# The installed packages, one line each, to tell afterwards what an install
# added or upgraded.
i386_packages() {
  dpkg-query -W -f '${db:Status-Abbrev} ${binary:Package} ${Version}\n' | awk '$1 == "ii" { print $2, $3 }' | sort
}

# Prints which packages were added or upgraded since the list given (from
# i386_packages) and the install's start (seconds since the epoch); nothing
# when none were.
i386_tell_installed() {
  local before=$1 start=$2 added changed
  added=$(join -v 2 <(cut -d' ' -f1 "$before") <(i386_packages | cut -d' ' -f1) | paste -sd ' ')
  changed=$(join "$before" <(i386_packages) | awk '$2 != $3 { print $1 " " $2 " -> " $3 }')
  [ -z "$added$changed" ] || echo "The install took $(( $(date +%s) - start )) s"
  [ -z "$added" ] || echo "Installed $(wc -w <<<"$added") new packages: $added" | fold -s -w 120
  [ -z "$changed" ] || { echo "Upgraded $(wc -l <<<"$changed") packages:"; sed 's/^/  /' <<<"$changed"; }
}

# Installs qemu-user from bookworm-backports, and only it: the suite is added
# in a source file of its own, and a pin keeps every other package of it out
# (the qemu-user package has no dependencies).
# Returns 1 with the reason in i386_why when that cannot be done.
i386_install_qemu() {
  local installed candidate before start added="" lock=(-o DPkg::Lock::Timeout=900)
  installed=$(dpkg-query -W -f '${db:Status-Abbrev} ${Version}' qemu-user 2>/dev/null | awk '$1 == "ii" { print $2 }')
  if [ -n "$installed" ] && [ "$(i386_epochless_major "$installed")" -ge $i386_qemu_min ]; then
    echo "i386: qemu-user $installed is installed"
    return 0
  fi
  # shellcheck source=/dev/null
  . /etc/os-release
  if [ "${VERSION_CODENAME:-}" != bookworm ]; then
    i386_why="qemu-user $i386_qemu_min comes from bookworm-backports, and this is ${PRETTY_NAME:-not Debian bookworm}"
    return 1
  fi
  if ! grep -rqs --exclude="${i386_apt_source##*/}" bookworm-backports /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf '%s\n' "# qemu-user alone comes from here (the pin in $i386_apt_pin), to run i386" \
      "# programs on a kernel without IA-32 support; added by QuenbyLib's test command." \
      "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $i386_sudo tee "$i386_apt_source" >/dev/null
    added=$i386_apt_source
    echo "i386: added the apt source $i386_apt_source (bookworm-backports)"
  fi
  # Where the machine had the suite already, what else it takes from there
  # is its own business.
  { printf '%s\n' "# qemu-user from bookworm-backports; added by QuenbyLib's test command." \
      "Package: qemu-user" "Pin: release n=bookworm-backports" "Pin-Priority: 500"
    [ -z "$added" ] || printf '%s\n' "" "Package: *" "Pin: release n=bookworm-backports" "Pin-Priority: -1"
  } | $i386_sudo tee "$i386_apt_pin" >/dev/null
  echo "i386: added the apt pin $i386_apt_pin (qemu-user from bookworm-backports${added:+, nothing else})"
  $i386_sudo apt-get "${lock[@]}" update -qq || true
  candidate=$(apt-cache madison qemu-user | awk -F' [|] ' '$3 ~ /bookworm-backports/ { print $2; exit }')
  if [ -z "$candidate" ]; then
    i386_why="the bookworm-backports suite is not reachable (no qemu-user there)"
    # Left in place, an unreachable source would warn in every later apt-get update.
    $i386_sudo rm -f $added "$i386_apt_pin"
    echo "i386: removed $added${added:+ and }$i386_apt_pin again"
    return 1
  fi
  before=$(mktemp)
  i386_packages >"$before"
  start=$(date +%s)
  echo "i386: installing qemu-user $candidate from bookworm-backports"
  if ! quietly env DEBIAN_FRONTEND=noninteractive $i386_sudo apt-get "${lock[@]}" install -y -qq \
         --no-install-recommends "qemu-user=$candidate"; then
    rm -f "$before"
    i386_why="installing qemu-user $candidate from bookworm-backports failed"
    return 1
  fi
  i386_tell_installed "$before" "$start"
  rm -f "$before"
}

# The major version of a Debian version (1:10.0.2+ds-1~bpo12+1 -> 10).
i386_epochless_major() {
  local v=${1#*:}
  echo "${v%%[!0-9]*}"
}

# Whether handlers can be registered: binfmt_misc mounted (mounts it where
# it is not), writable and enabled.
i386_binfmt_ready() {
  if [ ! -e "$i386_binfmt/register" ]; then
    if ! $i386_sudo mount -t binfmt_misc binfmt_misc "$i386_binfmt" 2>/dev/null; then
      i386_why="binfmt_misc cannot be mounted on $i386_binfmt"
      return 1
    fi
    echo "i386: mounted binfmt_misc on $i386_binfmt"
  fi
  if ! $i386_sudo test -w "$i386_binfmt/register"; then
    i386_why="binfmt_misc ($i386_binfmt/register) is not writable"
    return 1
  fi
  if [ "$(cat "$i386_binfmt/status")" != enabled ]; then
    i386_why="binfmt_misc is disabled on this machine ($i386_binfmt/status)"
    return 1
  fi
}

# Registers /usr/bin/qemu-i386 for i386 programs, in place of an earlier
# handler of the same name. F: the kernel opens the interpreter now, so it
# keeps working whatever happens to the file.
i386_register_qemu() {
  if [ -e "$i386_binfmt/qemu-i386" ]; then
    echo "i386: removing the binfmt_misc handler qemu-i386 there was:"
    sed 's/^/  /' "$i386_binfmt/qemu-i386"
    echo -1 | $i386_sudo tee "$i386_binfmt/qemu-i386" >/dev/null
  fi
  if ! printf '%s' ":qemu-i386:M::$i386_magic:$i386_mask:/usr/bin/qemu-i386:F" \
         | $i386_sudo tee "$i386_binfmt/register" >/dev/null 2>&1; then
    i386_why="registering the binfmt_misc handler qemu-i386 failed"
    return 1
  fi
  echo "i386: registered the binfmt_misc handler qemu-i386 (until reboot):"
  sed 's/^/  /' "$i386_binfmt/qemu-i386"
}

ensure_i386() {
  local why
  i386_check && return 0
  why=$i386_why
  # QUENBY_SETUP_I386=0 leaves the machine as it is (the 32-bit suites are
  # then skipped, said so).
  if [ "${QUENBY_SETUP_I386:-1}" = 0 ]; then
    i386_why="$why; QUENBY_SETUP_I386=0 asked the test command not to set up qemu-user for them"
    return 1
  fi
  echo "i386: $why; setting up qemu-user $i386_qemu_min or later as their interpreter"
  if [ "$(id -u)" -ne 0 ]; then
    if ! sudo -n true 2>/dev/null; then
      i386_why="$why; qemu-user cannot be set up: that needs root (or sudo without a password)"
      return 1
    fi
    i386_sudo=sudo
  fi
  if ! i386_binfmt_ready || ! i386_install_qemu || ! i386_register_qemu; then
    i386_why="$why; qemu-user cannot be set up: $i386_why"
    return 1
  fi
  if ! i386_check; then
    i386_why="$why; with qemu-user registered: $i386_why"
    return 1
  fi
}

# Builds a 32-bit Windows program here and now and runs it under 32-bit Wine
# in the current Wine session, for at most a minute: an i386 interpreter
# that runs the probe above but not Wine must not pass. Prints why not.
prove_wine32() {
  local dir=build/i386-chain out status=0
  mkdir -p "$dir"
  printf '%s\n' '#include <stdio.h>' \
    'int main(void) { printf("pointers of %u bytes\n", (unsigned)sizeof(void *)); return 0; }' >"$dir/chain.c"
  quietly i686-w64-mingw32-gcc -O2 -s "$dir/chain.c" -o "$dir/chain.exe" || return 1
  out=$(timeout -k 10 60 /usr/lib/wine/wine "$dir/chain.exe" 2>&1) || status=$?
  out=${out//$'\r'/}
  [ $status -eq 0 ] && [ "$out" = "pointers of 4 bytes" ] && return 0
  [ $status -eq 124 ] && echo "it did not end within 60 s" || echo "it ended with status $status, printing: $out"
  return 1
}
