#!/usr/bin/env bash
# Checks that manual pages render without a single warning: groff with every warning
# turned on, then man -l (when man-db is there) as a reader would run it. Trailing blanks
# and lines wider than an 80-column terminal, which neither reports, are refused too.
# Usage: lint.sh GROFF PAGE...
set -uo pipefail
groff=$1
shift
status=0
for page in "$@"; do
  name=$(basename "$page")
  warnings=$("$groff" -man -ww -z "$page" 2>&1) || { echo "$name: groff failed"; status=1; }
  [ -z "$warnings" ] || { echo "$name: groff warnings:"; echo "$warnings"; status=1; }
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$name: man -l warnings:"; echo "$warnings"; status=1; }
  fi
  # Examples are not filled, so a long one would run past an 80-column terminal.
  wide=$("$groff" -man -Tascii -rLL=80n "$page" 2>/dev/null | sed 's/.\x08//g' | awk 'length($0) > 80')
  [ -z "$wide" ] || { echo "$name: lines wider than 80 columns:"; echo "$wide"; status=1; }
  if grep -n '[[:blank:]]$' "$page"; then
    echo "$name: trailing blanks on the lines above"
    status=1
  fi
done
exit $status
