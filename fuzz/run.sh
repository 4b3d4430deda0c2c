#!/usr/bin/env bash
# Runs every fuzz target of a ZEL_FUZZ build for a bounded time and reports, per target, the
# executions and the findings (crash, leak, timeout and out-of-memory inputs that libFuzzer
# saved; slow units, which it also keeps, are not counted). Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]. Each target grows its own
# corpus in BUILD_DIR/fuzz-corpus/<target>, seeded from fuzz/corpus/<target>; findings are
# kept in BUILD_DIR/fuzz-findings/<target>/. Exit status 1 when any target has a finding.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(notation resolution input format)

status=0
printf '%-12s %14s %9s\n' target executions findings
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  findings=$build/fuzz-findings/$target
  log=$build/fuzz-$target.log
  mkdir -p "$corpus" "$findings"
  # Leak checking is off: a few library routines keep small texts for the life of a run.
  ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len=4096 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$here/corpus/$target" >"$log" 2>&1
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
  printf '%-12s %14s %9s\n' "$target" "${runs:-?}" "$found"
  if [ "$found" -gt 0 ] || [ -z "$runs" ]; then
    status=1
    echo "  see $log and $findings/"
  fi
done
exit $status
