#!/usr/bin/env bash
# archive.sh: the archive rows of the benchmark. A model-like archive of 20 yearly files,
# tas(365, 192, 288) float (gen_archive.cpp, classic format with a record dimension), and its
# deflated copy (level 1 and shuffle, chunks of one time step, nccopy), made once under
# SCRATCH/archive; the mean over time of the 20 files by zelfold at 8 and 1 threads, ncra,
# cdo timmean -mergetime and zelfold-mpi -np 8, against the plain library read (plain_read);
# the field mean of one year against cdo fldmean; zeldump of a whole deflated year against
# ncdump -v with the same digits; zelfold's peak memory on 1 and on 20 deflated inputs.
# Interleaved rounds: each round runs every command of a task once; medians of REPS rounds.
# Usage: bench/archive.sh [BIN-DIR]   (run.sh calls it; the section goes into results.md)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
SCRATCH=${SCRATCH:-/tmp/zelbench}
REPS=${REPS:-5}
results=${RESULTS:-$top/bench/results.md}
helpers=$SCRATCH/bin arc=$SCRATCH/archive out=$SCRATCH/out-archive
export PATH="$bin:$PATH" LC_ALL=C
mkdir -p "$helpers" "$arc/deflated" "$out"
for h in gen_archive plain_read timeit; do
  if [ ! -x "$helpers/$h" ] || [ "$top/bench/$h.cpp" -nt "$helpers/$h" ]; then
    "${CXX:-g++}" -O2 -std=c++20 -Wall -Wextra "$top/bench/$h.cpp" -lnetcdf -o "$helpers/$h"
  fi
done
[ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
if [ ! -f "$arc/tas_2019.nc" ] || [ "$helpers/gen_archive" -nt "$arc/tas_2019.nc" ]; then
  "$helpers/gen_archive" "$arc" 20
fi
for f in "$arc"/tas_*.nc; do
  d=$arc/deflated/$(basename "$f")
  [ -f "$d" ] && [ "$d" -nt "$f" ] || nccopy -k nc4 -d 1 -s -c time/1,lat/192,lon/288 "$f" "$d"
done
classic=("$arc"/tas_*.nc) deflated=("$arc"/deflated/tas_*.nc)
coslat=$(awk 'BEGIN { for (j = 0; j < 192; j++) printf "%s%.17g", (j ? " " : ""), cos((-90 + (j + 0.5) * 180 / 192) * atan2(0, -1) / 180) }')

# task ID LABEL COMMAND | LABEL COMMAND | ...: the commands of one task (each a quoted shell
# line, standard output to /dev/null), timed in REPS interleaved rounds after one warm-up.
declare -A wall rss
order=()
task() {
  local id=$1 i rep line w r s
  shift
  local labels=() lines=()
  while (($#)); do labels+=("$1") lines+=("$2"); shift 2; done
  for i in "${!lines[@]}"; do
    bash -c "${lines[i]}" >/dev/null 2>"$out/stderr" || { echo "archive.sh: failed: ${labels[i]}" >&2; cat "$out/stderr" >&2; exit 1; }
  done
  local -A walls=()
  for ((rep = 0; rep < REPS; rep++)); do
    for i in "${!lines[@]}"; do
      read -r w r s < <("$helpers/timeit" /dev/null bash -c "${lines[i]}")
      walls[$i]+="$w "
      ((r > ${rss[$id/${labels[i]}]:-0})) && rss[$id/${labels[i]}]=$r
    done
  done
  for i in "${!lines[@]}"; do
    wall[$id/${labels[i]}]=$(printf '%s\n' ${walls[$i]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    order+=("$id/${labels[i]}")
    printf '%-4s %-34s %8s s %8.1f MiB\n' "$id" "${labels[i]}" "${wall[$id/${labels[i]}]}" "$(echo "${rss[$id/${labels[i]}]} / 1024" | bc -l)" >&2
  done
}
o=$out
task A "plain read (floor)" "$helpers/plain_read tas ${deflated[*]}" \
  "zelfold -j 8" "rm -f $o/z8.nc; zelfold -h -j 8 -r am ${deflated[0]} tas ${deflated[*]:1} / $o/z8.nc" \
  "zelfold -j 1" "rm -f $o/z1.nc; zelfold -h -j 1 -r am ${deflated[0]} tas ${deflated[*]:1} / $o/z1.nc" \
  "ncra" "ncra -O -v tas ${deflated[*]} $o/ncra.nc" \
  "cdo timmean -mergetime" "cdo -s -O timmean -mergetime ${deflated[*]} $o/cdo.nc" \
  "zelfold-mpi -np 8" "rm -f $o/zm.nc; mpirun -q -np 8 zelfold-mpi -h -r am ${deflated[0]} tas ${deflated[*]:1} / $o/zm.nc"
identical=no
cmp -s "$o/z8.nc" "$o/z1.nc" && cmp -s "$o/z8.nc" "$o/zm.nc" && identical=yes
task B "plain read (floor)" "$helpers/plain_read tas ${classic[*]}" \
  "zelfold -j 8" "rm -f $o/c8.nc; zelfold -h -j 8 -r am ${classic[0]} tas ${classic[*]:1} / $o/c8.nc" \
  "ncra" "ncra -O -v tas ${classic[*]} $o/ncra_c.nc" \
  "cdo timmean -mergetime" "cdo -s -O timmean -mergetime ${classic[*]} $o/cdo_c.nc" \
  "zelfold-mpi -np 8" "rm -f $o/cm.nc; mpirun -q -np 8 zelfold-mpi -h -r am ${classic[0]} tas ${classic[*]:1} / $o/cm.nc"
task C "cdo fldmean" "cdo -s -O fldmean ${classic[0]} $o/fld.nc" \
  "zelfold -r am -c 1 -w coslat" "zelfold -r am -c 1 -w '$coslat' '${classic[0]} tas[lat,lon]' /"
task D "ncdump -v tas" "ncdump -v tas ${deflated[0]}" \
  "zeldump -f %.7g" "zeldump -f %.7g ${deflated[0]} tas"
task E "zelfold -j 8, 1 deflated file" "rm -f $o/m1.nc; zelfold -h -j 8 -r am ${deflated[0]} tas / $o/m1.nc" \
  "zelfold -j 8, 20 deflated files" "rm -f $o/m20.nc; zelfold -h -j 8 -r am ${deflated[0]} tas ${deflated[*]:1} / $o/m20.nc"

# verdict TEXT A-OVER-B LIMIT KIND: "at most" (ratio <= limit) or "at least" (ratio >= limit).
verdict() { awk -v t="$1" -v r="$2" -v l="$3" -v k="$4" 'BEGIN { ok = k == "at most" ? r <= l : r >= l; printf "- %s: %.3f (%s %s: %s)\n", t, r, k, l, ok ? "met" : "missed" }'; }
q() { awk -v a="${wall[$1]}" -v b="${wall[$2]}" 'BEGIN { printf "%.4f", a / b }'; }
mib() { awk -v k="${rss[$1]}" 'BEGIN { printf "%.1f", k / 1024 }'; }
section=$out/section.md
{
  echo "<!-- run archive -->"
  echo "## Archive: 20 yearly files of tas(365, 192, 288) float"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;"
  echo "deflated copy $(du -sm "$arc/deflated" | cut -f1) MB (level 1, shuffle, chunks 1 × 192 × 288),"
  echo "classic $(du -cm "${classic[@]}" | tail -1 | cut -f1) MB; medians of $REPS interleaved rounds after one warm-up."
  echo
  echo "| Task | Program | Wall (s) | Peak RSS (MiB) |"
  echo "|---|---|---:|---:|"
  for k in "${order[@]}"; do echo "| ${k%%/*} | ${k#*/} | ${wall[$k]} | $(mib "$k") |"; done
  echo
  echo "A: mean over time, deflated; B: the same, classic; C: field mean of one year; D: a"
  echo "deflated year as text; E: memory. zelfold at 8 threads, at 1 and zelfold-mpi at 8 ranks"
  echo "gave the same bytes on A: $identical."
  echo
  verdict "A zelfold -j 8 over the plain read" "$(q "A/zelfold -j 8" "A/plain read (floor)")" 0.12 "at most"
  verdict "A ncra over zelfold -j 8" "$(q "A/ncra" "A/zelfold -j 8")" 8 "at least"
  verdict "A cdo over zelfold -j 8" "$(q "A/cdo timmean -mergetime" "A/zelfold -j 8")" 8 "at least"
  verdict "A zelfold-mpi -np 8 over zelfold -j 8" "$(q "A/zelfold-mpi -np 8" "A/zelfold -j 8")" 1 "at least"
  verdict "B zelfold -j 8 over the plain read" "$(q "B/zelfold -j 8" "B/plain read (floor)")" 0.25 "at most"
  verdict "B ncra over zelfold -j 8" "$(q "B/ncra" "B/zelfold -j 8")" 4 "at least"
  verdict "B zelfold-mpi -np 8 over zelfold -j 8" "$(q "B/zelfold-mpi -np 8" "B/zelfold -j 8")" 1 "at least"
  verdict "C cdo fldmean over zelfold" "$(q "C/cdo fldmean" "C/zelfold -r am -c 1 -w coslat")" 1 "at least"
  verdict "D ncdump over zeldump" "$(q "D/ncdump -v tas" "D/zeldump -f %.7g")" 5 "at least"
  verdict "E peak MiB at 8 threads, 20 files" "$(mib "E/zelfold -j 8, 20 deflated files")" 64 "at most"
  verdict "E 20 files over 1 file, peak memory" "$(awk -v a="${rss[E/zelfold -j 8, 20 deflated files]}" -v b="${rss[E/zelfold -j 8, 1 deflated file]}" 'BEGIN { printf "%.3f", a / b }')" 1.1 "at most"
  echo "<!-- end archive -->"
} >"$section"
[ -f "$results" ] || printf '# Benchmark results\n\n' >"$results"
awk -v sect="$section" '
  $0 == "<!-- run archive -->" { skip = 1 }
  !skip { print }
  skip && $0 == "<!-- end archive -->" { skip = 0 }
  END { while ((getline line < sect) > 0) print line }
' "$results" >"$out/results.md"
mv "$out/results.md" "$results"
cat "$section"
