#!/usr/bin/env bash
# Makes the Debian package of the build given as $1 (of the sources in $2),
# checks it with lintian (no error or warning but those its overrides
# explain), checks its control fields and symbols file, installs it with
# dpkg, uses what it installed with nothing pointing at it (no
# LD_LIBRARY_PATH, PYTHONPATH, PKG_CONFIG_PATH or QUENBYLIB_PATH): quenby
# --version, the Python module, the example built with pkg-config and
# quenby shoot against the package's quenby-host, and the manual page. Then
# it purges the package and checks that none of its files is left.
# Installing is system-wide: it needs root, and the package is purged on
# every way out. Exit 77: skipped (said so on a SKIPPED: line).
set -euo pipefail
build=$1
src=$2
skipped=77
work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-deb-XXXXXX")
installed=""
# dpkg waits for nobody: another install (an apt-get beside this) may hold
# its lock for minutes. Up to 15 minutes are waited for it.
dpkg_when_free() {
  local out status
  for _ in $(seq 1 900); do
    status=0
    out=$(dpkg "$@" 2>&1) || status=$?
    if [ $status -ne 0 ] && grep -q "lock" <<<"$out"; then
      sleep 1
      continue
    fi
    echo "$out"
    return $status
  done
  echo "$out"
  return 1
}
cleanup() {
  [ -n "${host_pid:-}" ] && { stop_host >/dev/null 2>&1 || true; }
  if [ -n "$installed" ]; then
    dpkg_when_free --purge quenbylib >/dev/null || echo "FAILED: dpkg --purge quenbylib on the way out"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A test timeout or Ctrl+C still purges the package (through the EXIT trap).
trap 'exit 143' TERM HUP
trap 'exit 130' INT
source "$src/scripts/with-host.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; echo "FAILED: cpack -G DEB"; exit 1; }
deb=$(ls "$work"/out/quenbylib_*_amd64.deb 2>/dev/null || ls "$work"/out/quenbylib_*.deb)
echo "made $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

# lintian, every tag shown (info, pedantic, the overridden ones with their
# reasons): an error or a warning that the package's overrides do not
# explain fails, and so does an override that no longer matches anything.
if ! command -v lintian >/dev/null; then
  echo "FAILED: lintian is not installed"; exit 1
fi
lintian --tag-display-limit 0 --display-info --pedantic --show-overrides "$deb" >"$work/lintian.log" 2>&1 || true
sed 's/^/lintian: /' "$work/lintian.log"
if grep -qE '^[EW]: ' "$work/lintian.log"; then
  echo "FAILED: lintian reports errors or warnings that packaging/debian/lintian-overrides does not explain:"
  grep -E '^[EW]: ' "$work/lintian.log"; exit 1
fi
if grep -qE '^.: quenbylib[^:]*: unused-override ' "$work/lintian.log"; then
  echo "FAILED: packaging/debian/lintian-overrides explains tags lintian no longer reports"; exit 1
fi
grep -qE '^O: ' "$work/lintian.log" \
  || { echo "FAILED: lintian shows no overridden tags: the overrides were not installed where it looks"; exit 1; }
echo "lintian: no errors or warnings beyond the $(grep -c '^O: ' "$work/lintian.log") explained in the overrides," \
     "$(grep -c '^[IP]: ' "$work/lintian.log" || true) notes"

# Nothing the package installs may be missing or loose: what dpkg will own.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' >"$work/files"
for must in /usr/lib/libQuenbyLib.so.1 /usr/lib/libQuenbyLib.so /usr/include/QuenbyLib.h \
            /usr/lib/pkgconfig/quenbylib.pc /usr/lib/cmake/QuenbyLib/QuenbyLibConfig.cmake \
            /usr/bin/QuenbyTest /usr/bin/quenby /usr/bin/quenby-lapse /usr/bin/quenby-host \
            /usr/lib/python3/dist-packages/quenbylib/__init__.py /usr/share/doc/quenbylib/copyright \
            /usr/share/doc/quenbylib/changelog.Debian.gz /usr/share/man/man1/quenby.1.gz \
            /usr/share/man/man1/quenby-lapse.1.gz /usr/share/man/man1/quenby-host.1.gz \
            /usr/share/man/man1/QuenbyTest.1.gz /usr/share/man/man1/quenby-web.1.gz /usr/share/man/man3/QuenbyLib.3.gz \
            /usr/bin/quenby-web /usr/share/lintian/overrides/quenbylib \
            /usr/share/bash-completion/completions/quenby /usr/share/bash-completion/completions/quenby-lapse \
            /usr/bin/quenby-node /usr/bin/quenby-rig /usr/share/man/man1/quenby-node.1.gz \
            /usr/share/man/man1/quenby-rig.1.gz /usr/share/bash-completion/completions/quenby-node \
            /usr/share/bash-completion/completions/quenby-rig; do
  grep -qxF -- "$must" "$work/files" || { echo "FAILED: the package lacks $must"; exit 1; }
done

# What the control fields tell a user before installing: the description
# names every program, and the completion files come with a hint to the
# package that reads them.
# (Its words split at spaces and punctuation but not at '-', so that
# quenby-lapse does not count as naming quenby.)
description_words=$(dpkg-deb -f "$deb" Description | tr -s ' \t,;:.()' '\n\n\n\n\n\n\n')
for program in $(grep '^/usr/bin/' "$work/files" | xargs -n1 basename); do
  grep -qxF -- "$program" <<<"$description_words" \
    || { echo "FAILED: the package's description does not name $program"; exit 1; }
done
if grep -q '^/usr/share/bash-completion/completions/' "$work/files"; then
  dpkg-deb -f "$deb" Depends Recommends Suggests | grep -qw bash-completion \
    || { echo "FAILED: the package installs bash completion but does not even suggest bash-completion"; exit 1; }
fi
# The symbols file lists exactly what the library exports.
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/root"
exported=$(nm -D --defined-only "$work/root/usr/lib/libQuenbyLib.so.1" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
listed=$(sed -n 's/^ \([A-Za-z_0-9]*\)@Base .*/\1/p' "$work/control/symbols" | sort | tr '\n' ' ')
[ "$exported" = "$listed" ] || { echo "FAILED: libQuenbyLib.so.1 exports '$exported', its symbols file lists '$listed'"; exit 1; }
echo "control: the description names every program in /usr/bin; $(dpkg-deb -f "$deb" Suggests | tr -d '\n') suggested;" \
     "symbols lists the $(wc -w <<<"$exported") exports"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package (dpkg -i is system-wide and needs root; this runs as $(id -un))"
  exit $skipped
fi
if dpkg-query -W -f='${Status}' quenbylib 2>/dev/null | grep -q "installed"; then
  echo "SKIPPED: installing the package: a quenbylib package is installed already, and this check would remove it"
  exit $skipped
fi

installed=yes
dpkg_when_free -i "$deb"
# The programs, the module and a C program, each with a bare environment;
# XDG_RUNTIME_DIR only keeps this host and its callers apart from others.
mkdir -m 700 "$work/runtime" "$work/pictures"
bare=(env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime")
"${bare[@]}" quenby --version
version=$("${bare[@]}" python3 -c 'import quenbylib; print(quenbylib.__version__)')
echo "python3: quenbylib $version from $("${bare[@]}" python3 -c 'import quenbylib; print(quenbylib.__file__)')"
expected=$(dpkg-query -W -f='${Version}' quenbylib)
[ "$version" = "${expected%-*}" ] || { echo "FAILED: quenbylib.__version__ is $version, the package $expected"; exit 1; }
"${bare[@]}" sh -c 'cc -Wall -Werror -o "$1" "$2" $(pkg-config --cflags --libs quenbylib)' sh "$work/snap" \
  "$src/examples/snap.c"
# The manual page as man finds it (where man is installed), or as it lies.
if command -v man >/dev/null; then
  "${bare[@]}" MANPAGER=cat man quenby 2>/dev/null | grep -q "quenby" \
    || { echo "FAILED: man quenby shows no page"; exit 1; }
  echo "man quenby: shown"
else
  zcat /usr/share/man/man1/quenby.1.gz | grep -q '^\.TH' || { echo "FAILED: quenby.1.gz is no manual page"; exit 1; }
  echo "man quenby: man is not installed here; the page is in place and reads as one"
fi
start_host "${bare[@]}" quenby-host -o "$work/pictures" -d 50
status=0
shot=$("${bare[@]}" quenby shoot) || status=$?
[ $status -eq 0 ] && [ -f "$shot" ] || { echo "FAILED: quenby shoot from the package ended $status ($shot)"; exit 1; }
echo "quenby shoot: $shot"
out=$("${bare[@]}" "$work/snap") || status=$?
# The module finds the library by itself and reaches the host.
"${bare[@]}" python3 -c 'import quenbylib; quenbylib.ping(); print("python3: ping() answered by the host")' \
  || status=$?
stop_host >/dev/null || true
echo "$out"
[ $status -eq 0 ] && grep -q "^Saved as: $work/pictures/" <<<"$out" \
  || { echo "FAILED: the example against the installed library and host ended $status"; exit 1; }

dpkg_when_free --purge quenbylib
installed=""
left=$(while read -r f; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done <"$work/files" || true)
[ -z "$left" ] || { echo "FAILED: left behind after dpkg --purge:"; echo "$left"; exit 1; }
leftdirs=$(ls -d /usr/lib/python3/dist-packages/quenbylib /usr/lib/cmake/QuenbyLib /usr/share/doc/quenbylib 2>/dev/null || true)
[ -z "$leftdirs" ] || { echo "FAILED: folders left behind after dpkg --purge: $leftdirs"; exit 1; }
echo "installed, used and purged: $(wc -l <"$work/files") files, none left"
