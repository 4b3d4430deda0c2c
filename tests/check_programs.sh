#!/usr/bin/env bash
# Checks that every program the tests start is installed, before any case runs: a missing
# one is named with the Debian package that brings it, instead of cases failing later on
# "sh: not found". Arguments are PROGRAM:PACKAGE pairs.
set -u
missing=()
for pair in "$@"; do
  program=${pair%%:*}
  package=${pair#*:}
  command -v "$program" >/dev/null || missing+=("$program (Debian package $package)")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "The tests need programs that are not installed:" >&2
printf '  %s\n' "${missing[@]}" >&2
echo "Install them with scripts/install-deps.sh as root (make test runs it first)." >&2
exit 1
