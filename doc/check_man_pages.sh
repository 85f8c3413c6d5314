#!/usr/bin/env bash
# Checks the manual pages: groff formats each without a warning, every
# option a program's --help names is in its page, and every call and result
# code of the public header is in the library's page, whose example
# compiles against the header as C99.
# Usage: check_man_pages.sh HEADER PAGE[=PROGRAM [EMULATOR...]] ...
set -uo pipefail
header=$1
shift
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for spec in "$@"; do
  page=${spec%%=*}
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
  # The page as a reader sees it, its hyphens plain.
  text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
  if [ "$spec" != "$page" ]; then
    read -r -a program <<<"${spec#*=}"
    usage=$("${program[@]}" --help) || fail "$page: ${program[*]} --help failed"
    for option in $(grep -oE '(^|[ ,\[])--[a-z][a-z-]*' <<<"$usage" | sed 's/^[ ,\[]//' | sort -u); do
      grep -qF -- "$option" <<<"$text" || fail "$page: does not name $option, which --help does"
    done
  fi
done

library_page=$(printf '%s\n' "$@" | grep -m1 '\.3$')
if [ -n "$library_page" ]; then
  text=$(groff -man -Tutf8 -P-cbou "$library_page" 2>/dev/null)
  for name in $(grep -oE '\b(QUENBY_CALL [A-Za-z]+|REMOTE_[A-Z_]+)' "$header" | sed 's/^QUENBY_CALL //' | sort -u); do
    grep -qw -- "$name" <<<"$text" || fail "$library_page: does not name $name, which the header declares"
  done
  # The example's lines between .nf and .fi, as a reader would type them in.
  example=$(sed -n '/^\.SH EXAMPLES/,/^\.SH/{/^\.nf/,/^\.fi/{/^\./!p}}' "$library_page" | sed 's/\\e/\\/g; s/\\-/-/g')
  if [ -z "$example" ]; then
    fail "$library_page: has no example"
  else
    errors=$(printf '#include <QuenbyLib.h>\n#include <stdio.h>\nint main(void) {\n%s\nreturn 0;\n}\n' "$example" |
      "${CC:-cc}" -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$(dirname "$header")" -x c - 2>&1) ||
      fail "$library_page: its example does not compile: $errors"
  fi
fi
[ $failed -eq 0 ] && echo "manual pages: all well"
exit $failed
