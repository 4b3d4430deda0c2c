#!/usr/bin/env bash
# Runs the examples of one manual page and compares what they print with the page.
# An example is a line "$ command" inside an .EX/.EE block of the section EXAMPLES; the
# lines after it, up to the next "$ " line or the block's end, are its expected output
# (standard output and standard error together, trailing blanks ignored). The examples of a
# page run in order, in a fresh folder holding demo.nc made by ncgen, and must exit with 0.
# Usage: run_examples.sh BIN_DIR PAGE DEMO_CDL [NCGEN]
set -uo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 BIN_DIR PAGE DEMO_CDL [NCGEN]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd) || exit 2
page=$2
cdl=$3
ncgen=${4:-ncgen}

# The page's examples as records: "C<line>\t<command>", "O<line>\t<output line>", or
# "E<line>\t<problem>" for what cannot be read. Roff escapes are turned into the characters
# they print; an escape without a rule here is a problem, never passed on as written.
extract() {
  awk '
    function unescape(s, line,   out, i, c, n) {
      out = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c != "\\") { out = out c; continue }
        c = substr(s, i + 1, 1)
        if (c == "-") { out = out "-"; i++ }
        else if (c == "e") { out = out "\\"; i++ }
        else if (c == "&") { i++ }
        else if (c == "(") {
          n = substr(s, i + 2, 2); i += 3
          if (n == "aq") out = out "\047"
          else if (n == "dq") out = out "\""
          else if (n == "ti") out = out "~"
          else if (n == "ha") out = out "^"
          else if (n == "ga") out = out "`"
          else { printf "E%d\tunknown escape \\(%s\n", line, n; return "" }
        }
        else { printf "E%d\tunknown escape \\%s\n", line, c; return "" }
      }
      return out
    }
    /^\.SH/ { section = $0; sub(/^\.SH[ \t]+/, "", section); gsub(/"/, "", section); next }
    section != "EXAMPLES" { next }
    /^\.EX/ { inside = 1; command = 0; next }
    /^\.EE/ { inside = 0; next }
    !inside { next }
    /^\.\\"/ { next }
    /^\./ { printf "E%d\trequest inside an example: %s\n", NR, $0; next }
    /^\$ / { printf "C%d\t%s\n", NR, unescape(substr($0, 3), NR); command = 1; next }
    !command { printf "E%d\toutput before any command\n", NR; next }
    { printf "O%d\t%s\n", NR, unescape($0, NR) }
  ' "$page"
}

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
"$ncgen" -o "$work/run/demo.nc" "$cdl" || { echo "ncgen failed on $cdl" >&2; exit 2; }
extract > "$work/examples" || exit 2

failures=0
commands=0
current=""
current_line=0
: > "$work/expected"

# Trailing blanks of every line and empty lines at the end are not part of what a reader
# of the page can see, so they are dropped on both sides.
normalise() { sed -e 's/[ \t]*$//' | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'; }

run_current() {
  [ -n "$current" ] || return 0
  commands=$((commands + 1))
  (cd "$work/run" && env -u COLUMNS LOGNAME=zeltest TZ=UTC LC_ALL=C PATH="$bin:$PATH" \
     timeout 60 sh -c "$current" </dev/null >"$work/actual.raw" 2>&1)
  local status=$?
  normalise < "$work/actual.raw" > "$work/actual"
  normalise < "$work/expected" > "$work/expected.n"
  if [ $status -ne 0 ] || ! cmp -s "$work/expected.n" "$work/actual"; then
    failures=$((failures + 1))
    echo "FAIL $(basename "$page"):$current_line: \$ $current"
    [ $status -ne 0 ] && echo "  exit status $status"
    diff -u --label expected --label actual "$work/expected.n" "$work/actual" | sed 's/^/  /'
  fi
}

while IFS= read -r record; do
  kind=${record:0:1}
  rest=${record:1}
  line=${rest%%$'\t'*}
  text=${rest#*$'\t'}
  case $kind in
    E) echo "FAIL $(basename "$page"):$line: $text"; failures=$((failures + 1)) ;;
    C) run_current; current=$text; current_line=$line; : > "$work/expected" ;;
    O) printf '%s\n' "$text" >> "$work/expected" ;;
  esac
done < "$work/examples"
run_current

if [ $commands -eq 0 ]; then
  echo "FAIL $(basename "$page"): no examples found in its EXAMPLES section"
  exit 1
fi
[ $failures -eq 0 ]
