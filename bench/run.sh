#!/usr/bin/env bash
# run.sh: the benchmark. Builds its helpers from bench/*.cpp, writes an input file of SIZE
# bytes under SCRATCH, and times the suite's programs side by side with NCO, CDO and a plain
# netCDF read loop (the floor): one warm-up run each, then REPS runs, median wall time and
# peak resident memory. A result that disagrees with its reference gets no time. zelfold's
# memory is also measured on a second input of 1500M (400M when SIZE is 1500M), kept under
# SCRATCH like the first. The table goes into bench/results.md, in a section of its own per
# SIZE.
# Usage: bench/run.sh [BIN-DIR]   (default build/bin)
# Environment: SIZE=400M (or 1500M, 1.5G, ...), SCRATCH=/tmp/zelbench, REPS=5,
# WARMUP_LIMIT=120 (seconds).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
SIZE=${SIZE:-400M}
SCRATCH=${SCRATCH:-/tmp/zelbench}
REPS=${REPS:-5}
# A command whose warm-up run takes longer than this many seconds gets no time: a case far
# off its target is said so without holding up the run for REPS more such runs.
WARMUP_LIMIT=${WARMUP_LIMIT:-120}
results=${RESULTS:-$top/bench/results.md}
helpers=$SCRATCH/bin
out=$SCRATCH/out
export PATH="$bin:$PATH" LC_ALL=C

bytes=$(numfmt --from=iec "$SIZE")
otherSize=1500M
(( bytes == $(numfmt --from=iec 1500M) )) && otherSize=400M
mkdir -p "$helpers" "$out"
input=$SCRATCH/in-$SIZE.nc
otherInput=$SCRATCH/in-$otherSize.nc
# The main input also gets a deflated copy and an archive of twelve files: 1.5 × SIZE in all.
# The other input is only read. Both are checked before anything is written.
need=0
[ -f "$input" ] || need=$((bytes * 3 / 2))
[ -f "$otherInput" ] || need=$((need + $(numfmt --from=iec "$otherSize")))
# The percentile task's twenty yearly files: 1.6 GB.
[ -f "$SCRATCH/years/year20.nc" ] || need=$((need + 1625000000))
free_kb=$(df -Pk "$SCRATCH" | awk 'NR == 2 { print $4 }')
if (( free_kb * 1024 < need )); then
  echo "run.sh: $SCRATCH has $((free_kb / 1024)) MiB free; the inputs of SIZE=$SIZE and $otherSize need about $((need >> 20)) MiB" >&2
  exit 1
fi

for h in gen_data gen_years floor_read compare timeit; do
  if [ ! -x "$helpers/$h" ] || [ "$top/bench/$h.cpp" -nt "$helpers/$h" ]; then
    "${CXX:-g++}" -O2 -std=c++20 -Wall -Wextra "$top/bench/$h.cpp" -lnetcdf -o "$helpers/$h"
  fi
done
if command -v mpicxx >/dev/null &&
   { [ ! -x "$helpers/mpi_empty" ] || [ "$top/bench/mpi_empty.cpp" -nt "$helpers/mpi_empty" ]; }; then
  mpicxx -O2 "$top/bench/mpi_empty.cpp" -o "$helpers/mpi_empty"
fi
# Open MPI refuses to run as root unless told; the benchmark machine runs as root.
[ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# makeInput FILE SIZE: written once, and again when gen_data has changed.
makeInput() {
  if [ ! -f "$1" ] || [ "$helpers/gen_data" -nt "$1" ]; then
    "$helpers/gen_data" "$1" "$2"
  fi
}
makeInput "$input" "$SIZE"
makeInput "$otherInput" "$otherSize"
ntime=$(ncdump -h "$input" | sed -n 's/.*time = UNLIMITED ; \/\/ (\([0-9]*\) currently).*/\1/p')
gw=$(awk 'BEGIN { for (j = 0; j < 180; j++) printf "%s%.17g", (j ? " " : ""), cos((-89.5 + j) * atan2(0, -1) / 180) }')

# One table row per timed command: group, kind (zel, peer, floor), label, median wall, peak
# RSS in MiB, and a note (the agreement check, or why there is no time).
G=() K=() L=() W=() M=() N=()
CMD=() OUT=() SOUT=() PENDING=()

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# row GROUP KIND LABEL OUTPUT CHECK COMMAND...
# OUTPUT is the file the command writes (removed before every run). CHECK is empty (no check:
# a reference or the floor), "RTOL ATOL VARIABLE REFERENCE-FILE": the warm-up run's output
# must agree with the reference before any time is taken, "text: NOTE" for a command whose
# standard output is the result: it goes to OUTPUT, and NOTE says how it was checked, or
# "note: NOTE" for a command that is timed without a check (standard output to /dev/null).
row() {
  local group=$1 kind=$2 label=$3 output=$4 check=$5
  shift 5
  if ((${#PENDING[@]} > 0)) && [ "${G[${PENDING[0]}]}" != "$group" ]; then timePending; fi
  G+=("$group") K+=("$kind") L+=("$label") W+=("") M+=("")
  local i=$((${#G[@]} - 1))
  if ! command -v "$1" >/dev/null; then N[i]="not built"; return; fi
  local stdout=/dev/null
  [[ $check == text:* ]] && stdout=$output
  rm -f "$output"
  local status=0
  timeout "$WARMUP_LIMIT" "$@" >"$stdout" 2>"$out/stderr" || status=$?
  if ((status == 124)); then
    N[i]="over $WARMUP_LIMIT s in the warm-up run, not timed"
    return
  elif ((status != 0)); then
    N[i]="failed: $(tr '\n' ' ' <"$out/stderr" | cut -c1-100)"
    return
  fi
  if [[ $check == text:* ]]; then
    N[i]=${check#text: }
  elif [[ $check == note:* ]]; then
    N[i]=${check#note: }
  elif [ -n "$check" ]; then
    local rtol atol var ref verdict
    read -r rtol atol var ref <<<"$check"
    if ! verdict=$("$helpers/compare" "$rtol" "$atol" "$output" "$var" "$ref" "$var"); then
      N[i]="differs from $(basename "$ref"): $verdict"
      return
    fi
    N[i]="agrees with $(basename "$ref" .nc), max rel diff ${verdict##* }"
  elif [ "$kind" = peer ]; then
    N[i]=reference
  fi
  CMD[i]=$(printf '%q ' "$@") OUT[i]=$output SOUT[i]=$stdout
  PENDING+=("$i")
}

# Times the pending commands of the task before work that is no row of it.
flushPending() { if ((${#PENDING[@]} > 0)); then timePending; fi; }

# The timed runs of the task's commands, round after round: each round runs every command of
# the task once, so that the commands of a task share the machine's drifts and the ratios
# between them hold. The median of each command's REPS runs is its time.
timePending() {
  local rep i w r s cmd
  local -A walls=() peak=() failed=()
  for ((rep = 0; rep < REPS; rep++)); do
    for i in "${PENDING[@]}"; do
      [ -n "${failed[$i]:-}" ] && continue
      eval "cmd=(${CMD[i]})"
      rm -f "${OUT[i]}"
      read -r w r s < <("$helpers/timeit" "${SOUT[i]}" "${cmd[@]}" 2>/dev/null)
      if [ "$s" != 0 ]; then N[i]="failed in a repetition (status $s)"; failed[$i]=1; continue; fi
      walls[$i]+="$w "
      ((r > ${peak[$i]:-0})) && peak[$i]=$r
    done
  done
  for i in "${PENDING[@]}"; do
    [ -n "${failed[$i]:-}" ] && continue
    W[i]=$(printf '%s\n' ${walls[$i]} | median)
    M[i]=$(awk -v k="${peak[$i]}" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '%-4s %-44s %8s s %8s MiB\n' "${G[i]}" "${L[i]}" "${W[i]}" "${M[i]}" >&2
  done
  PENDING=()
}

f=$input
o=$out
row 1 floor "read loop (floor)" "$o/none" "" "$helpers/floor_read" "$f" temp
row 1 peer "ncra" "$o/ncra_am.nc" "" ncra -O -v temp "$f" "$o/ncra_am.nc"
row 1 zel "zelfold -r am" "$o/zel_am.nc" "1e-6 0 temp $o/ncra_am.nc" zelfold -r am "$f" temp / "$o/zel_am.nc"
row 1 peer "cdo timmean" "$o/cdo_am.nc" "1e-6 0 temp $o/ncra_am.nc" cdo -s -O timmean -selname,temp "$f" "$o/cdo_am.nc"
# ncwa -a time only on inputs up to 512 MiB: its memory grows with the input.
if (( bytes <= 512 << 20 )); then
  row 1 peer "ncwa -a time" "$o/ncwa_am.nc" "1e-6 0 temp $o/ncra_am.nc" ncwa -O -a time -v temp "$f" "$o/ncwa_am.nc"
fi

row 2a peer "cdo timstd" "$o/cdo_sd.nc" "" cdo -s -O timstd -selname,temp "$f" "$o/cdo_sd.nc"
# Each task has its own floor, read just before zelfold: the machine's speed drifts within a
# run, and a ratio holds only between neighbours.
row 2a floor "read loop (floor)" "$o/none" "" "$helpers/floor_read" "$f" temp
row 2a zel "zelfold -r sd" "$o/zel_sd.nc" "1e-6 0 temp $o/cdo_sd.nc" zelfold -r sd "$f" temp / "$o/zel_sd.nc"
row 2b peer "cdo timmax" "$o/cdo_max.nc" "" cdo -s -O timmax -selname,temp "$f" "$o/cdo_max.nc"
row 2b floor "read loop (floor)" "$o/none" "" "$helpers/floor_read" "$f" temp
row 2b zel "zelfold -r max" "$o/zel_max.nc" "0 0 temp $o/cdo_max.nc" zelfold -r max "$f" temp / "$o/zel_max.nc"
row 2b peer "ncra -y max" "$o/ncra_max.nc" "0 0 temp $o/cdo_max.nc" ncra -O -y max -v temp "$f" "$o/ncra_max.nc"

# The floor of a reduction over lat is the read in storage order, as in task 1. The read in the
# order of temp[lat], one latitude at a time, makes the library read the whole file once per
# latitude in short pieces: shown for what a reader in section order would cost.
row 3a read "read loop in lat order" "$o/none" "" "$helpers/floor_read" "$f" temp lat
row 3a peer "ncwa -a lat" "$o/ncwa_lat.nc" "" ncwa -O -a lat -v temp "$f" "$o/ncwa_lat.nc"
row 3a floor "read loop (storage-order floor)" "$o/none" "" "$helpers/floor_read" "$f" temp
row 3a zel "zelfold -r am temp[lat]" "$o/zel_lat.nc" "1e-6 0 temp $o/ncwa_lat.nc" zelfold -r am "$f" 'temp[lat]' / "$o/zel_lat.nc"
# CDO's meridional means (mermean, meravg) weight by cell area; its unweighted mean is the
# sum over the 180 latitudes divided by 180, temp having no missing values.
row 3a peer "cdo divc,180 -mersum" "$o/cdo_mersum.nc" "1e-6 0 temp $o/ncwa_lat.nc" cdo -s -O divc,180 -mersum -selname,temp "$f" "$o/cdo_mersum.nc"
# ncwa's memory grows with the input (several GB at 400 MB): its weighted form runs on
# inputs up to 512 MiB only, and CDO's result is the reference above that. CDO weights by its
# own spherical cell areas, which differ from cos(lat) by about 1e-6: 1e-5 against it.
cdoCheck="" zelCheck="1e-5 0 temp $o/cdo_mer.nc"
if (( bytes <= 512 << 20 )); then
  row 3b peer "ncwa -a lat -w gw" "$o/ncwa_latw.nc" "" ncwa -O -a lat -w gw -v temp "$f" "$o/ncwa_latw.nc"
  cdoCheck="1e-5 0 temp $o/ncwa_latw.nc" zelCheck="1e-6 0 temp $o/ncwa_latw.nc"
fi
row 3b peer "cdo mermean" "$o/cdo_mer.nc" "$cdoCheck" cdo -s -O mermean -selname,temp "$f" "$o/cdo_mer.nc"
row 3b floor "read loop (storage-order floor)" "$o/none" "" "$helpers/floor_read" "$f" temp
row 3b zel "zelfold -r am -w cos(lat) temp[lat]" "$o/zel_latw.nc" "$zelCheck" zelfold -r am -w "$gw" "$f" 'temp[lat]' / "$o/zel_latw.nc"

row 4 floor "read loop (floor)" "$o/none" "" "$helpers/floor_read" "$f" tos
row 4 peer "ncra" "$o/ncra_tos.nc" "" ncra -O -v tos "$f" "$o/ncra_tos.nc"
# zelfold packs its result into a short like the input: allow half the packing step.
row 4 zel "zelfold -r am" "$o/zel_tos.nc" "1e-6 0.0005 tos $o/ncra_tos.nc" zelfold -r am "$f" tos / "$o/zel_tos.nc"
row 4 peer "cdo -b F32 timmean" "$o/cdo_tos.nc" "1e-6 0 tos $o/ncra_tos.nc" cdo -s -O -b F32 timmean -selname,tos "$f" "$o/cdo_tos.nc"

# The same field in a deflated netCDF-4 copy (nccopy -d 1, the library's default chunks): the
# mean over time and the area mean over lat, whose reads cross the chunks. Read in lat order,
# every chunk would be decompressed once per latitude, so the floor of both is the read in
# storage order.
flushPending
nc4=$SCRATCH/in-$SIZE-deflated.nc
if [ ! -f "$nc4" ] || [ "$input" -nt "$nc4" ]; then
  nccopy -k nc4 -d 1 -V time,lat,lon,gw,temp "$input" "$nc4"
fi
f=$nc4
row 6a floor "read loop (floor)" "$o/none" "" "$helpers/floor_read" "$f" temp
row 6a peer "ncra" "$o/ncra_am4.nc" "" ncra -O -v temp "$f" "$o/ncra_am4.nc"
row 6a zel "zelfold -r am" "$o/zel_am4.nc" "1e-6 0 temp $o/ncra_am4.nc" zelfold -r am "$f" temp / "$o/zel_am4.nc"
row 6a peer "cdo timmean" "$o/cdo_am4.nc" "1e-6 0 temp $o/ncra_am4.nc" cdo -s -O timmean -selname,temp "$f" "$o/cdo_am4.nc"
cdoCheck="" zelCheck="1e-5 0 temp $o/cdo_mer4.nc"
if (( bytes <= 512 << 20 )); then
  row 6b peer "ncwa -a lat -w gw" "$o/ncwa_latw4.nc" "" ncwa -O -a lat -w gw -v temp "$f" "$o/ncwa_latw4.nc"
  cdoCheck="1e-5 0 temp $o/ncwa_latw4.nc" zelCheck="1e-6 0 temp $o/ncwa_latw4.nc"
fi
row 6b peer "cdo mermean" "$o/cdo_mer4.nc" "$cdoCheck" cdo -s -O mermean -selname,temp "$f" "$o/cdo_mer4.nc"
row 6b zel "zelfold -r am -w cos(lat) temp[lat]" "$o/zel_latw4.nc" "$zelCheck" zelfold -r am -w "$gw" "$f" 'temp[lat]' / "$o/zel_latw4.nc"
f=$input

# zelfold-mpi at 1, 2, 4 and 8 ranks on both copies of temp, each result identical to serial
# zelfold's (no tolerance), beside cdo with 8 threads and the start-up of an empty MPI job.
mpiRows() {
  local group=$1 file=$2 ranks
  row "$group" peer "ncra" "$o/ncra_$group.nc" "" ncra -O -v temp "$file" "$o/ncra_$group.nc"
  row "$group" peer "cdo -P 8 timmean" "$o/cdo8_$group.nc" "1e-6 0 temp $o/ncra_$group.nc" \
    cdo -s -O -P 8 timmean -selname,temp "$file" "$o/cdo8_$group.nc"
  row "$group" zel "zelfold -r am" "$o/zel_$group.nc" "1e-6 0 temp $o/ncra_$group.nc" \
    zelfold -r am "$file" temp / "$o/zel_$group.nc"
  for ranks in 1 2 4 8; do
    if [ ! -x "$bin/zelfold-mpi" ]; then
      G+=("$group") K+=(mpi) L+=("zelfold-mpi -np $ranks") W+=("") M+=("")
      N[${#G[@]} - 1]="not built"
      continue
    fi
    row "$group" mpi "zelfold-mpi -np $ranks" "$o/zelmpi${ranks}_$group.nc" \
      "0 0 temp $o/zel_$group.nc" mpirun -q -np "$ranks" zelfold-mpi -r am "$file" temp / \
      "$o/zelmpi${ranks}_$group.nc"
    row "$group" startup "empty MPI program -np $ranks" "$o/none" "" \
      mpirun -q -np "$ranks" "$helpers/mpi_empty"
  done
}
mpiRows 7a "$input"
mpiRows 7b "$nc4"

flushPending
# An archive: the same field cut into twelve files along time, given as one input list.
archive=$SCRATCH/archive-$SIZE
if [ ! -f "$archive/part12.nc" ] || [ "$input" -nt "$archive/part12.nc" ]; then
  mkdir -p "$archive"
  for ((k = 0; k < 12; k++)); do
    ncks -O -v temp -d time,$((k * ntime / 12)),$(((k + 1) * ntime / 12 - 1)) "$input" \
      "$archive/part$(printf %02d $((k + 1))).nc"
  done
fi
parts=("$archive"/part??.nc)
row 8 peer "ncra (12 files)" "$o/ncra_arc.nc" "" ncra -O -v temp "${parts[@]}" "$o/ncra_arc.nc"
row 8 zel "zelfold -r am (12 files)" "$o/zel_arc.nc" "1e-6 0 temp $o/ncra_arc.nc" \
  zelfold -r am "${parts[0]}" temp "${parts[@]:1}" / "$o/zel_arc.nc"
row 8 peer "cdo timmean (12 files)" "$o/cdo_arc.nc" "1e-6 0 temp $o/ncra_arc.nc" \
  cdo -s -O timmean -mergetime "${parts[@]}" "$o/cdo_arc.nc"

# Ten million floats as text. zeldump_vs_ncdump.sh makes the file and stops the run when
# `zeldump -f %.7g` does not print exactly the values that ncdump prints. zeldump with its
# default %G prints other digits: shown, without a target.
flushPending
dump=$SCRATCH/zeldump
if SCRATCH=$dump REPS=1 "$top/bench/zeldump_vs_ncdump.sh" "$bin" >&2; then
  row 5a peer "ncdump -v temp" "$o/ncdump.txt" "text: reference" ncdump -v temp "$dump/floats.nc"
  row 5a zel "zeldump -f %.7g" "$o/zeldump7.txt" "text: the values ncdump prints" zeldump -f %.7g "$dump/floats.nc" temp
  row 5a read "zeldump (%G)" "$o/zeldump.txt" "text: 6 significant digits" zeldump "$dump/floats.nc" temp
fi
# The whole of temp as text, for the memory a dump holds: more than twice the input's bytes
# of text, so it goes to /dev/null.
row 5b peer "ncdump -v temp" "$o/none" "note: output to /dev/null" ncdump -v temp "$input"
row 5b zel "zeldump -f %.7g" "$o/none" "note: output to /dev/null, values as in 5a" zeldump -f %.7g "$input" temp

# zelfold's memory on two sizes of input: it should not grow with the input.
row 9 zel "zelfold -r am, $SIZE input" "$o/zel_mem.nc" "1e-6 0 temp $o/ncra_am.nc" zelfold -r am "$input" temp / "$o/zel_mem.nc"
row 9 zel "zelfold -r am, $otherSize input" "$o/zel_mem_other.nc" "note: memory only, values not checked" zelfold -r am "$otherInput" temp / "$o/zel_mem_other.nc"

# The 90th percentile over time of a model's 20 yearly files of 365 x 192 x 288 floats: every
# value of an element is needed at once, so its memory is that of the tiles. No peer computes
# it exactly (cdo timpctl bins); the cases check the values.
years=$SCRATCH/years
if [ ! -f "$years/year20.nc" ] || [ "$helpers/gen_years" -nt "$years/year20.nc" ]; then
  mkdir -p "$years"
  "$helpers/gen_years" "$years"
fi
yearFiles=("$years"/year??.nc)
row 10 zel "zelfold -r p90 (20 files)" "$o/zel_p90.nc" "note: memory only, values checked by the cases" \
  zelfold -r p90 "${yearFiles[0]}" tas "${yearFiles[@]:1}" / "$o/zel_p90.nc"

flushPending

# ---- the table ----
declare -A task=(
  [1]="mean over time, float temp"
  [2a]="standard deviation over time"
  [2b]="maximum over time"
  [3a]="mean over lat (non-leading)"
  [3b]="area mean over lat, cos(lat) weights"
  [4]="mean over time, packed short tos"
  [5a]="10^7 floats as text"
  [5b]="the whole of temp as text"
  [6a]="mean over time, deflated netCDF-4"
  [6b]="area mean over lat, deflated netCDF-4"
  [7a]="mean over time on MPI ranks"
  [7b]="mean over time on MPI ranks, deflated netCDF-4"
  [8]="mean over time of an archive of 12 files"
  [9]="peak RSS of zelfold on two input sizes"
  [10]="90th percentile over time of 20 yearly model files"
)
declare -A floorOf fastest
for i in "${!G[@]}"; do
  g=${G[i]}
  [ -z "${W[i]}" ] && continue
  [ "${K[i]}" = floor ] && floorOf[$g]=${W[i]}
  if [ "${K[i]}" = peer ] && { [ -z "${fastest[$g]:-}" ] || awk -v a="${W[i]}" -v b="${fastest[$g]}" 'BEGIN { exit !(a < b) }'; }; then
    fastest[$g]=${W[i]}
  fi
done
# A task without a floor of its own takes that of the read it needs, in storage order.
floorOf[6b]=${floorOf[6a]:-}
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' || true; }

# term A B TEST LIMIT NAME: one part of a verdict line on the times A (the row's) and B (the
# reference's). TEST "<" or "<=" holds A / B to LIMIT ("0.75 × floor (at most 0.8: met)");
# ">=" holds the speed-up B / A ("2.40 × faster than ..."); "info", with LIMIT "-", gives
# A / B without a target. An empty B, a reference that got no time, leaves the part unjudged.
term() {
  if [ -z "$2" ]; then echo "no time for $5, not judged"; return; fi
  awk -v a="$1" -v b="$2" -v test="$3" -v limit="$4" -v name="$5" 'BEGIN {
    if (test == "info") { printf "%.2f × %s (no target)\n", a / b, name; exit }
    if (test == ">=") { r = b / a; ok = r >= limit; printf "%.2f × faster than %s (at least %s", r, name, limit }
    else if (test == "<") { r = a / b; ok = r < limit; printf "%.2f × %s (below %s", r, name, limit }
    else { r = a / b; ok = r <= limit; printf "%.2f × %s (at most %s", r, name, limit }
    printf ": %s)\n", ok ? "met" : "missed"
  }'
}

# memoryTerm MIB LIMIT: the peak RSS of a row against a limit in MiB.
memoryTerm() {
  awk -v m="$1" -v limit="$2" 'BEGIN { printf "%s MiB (at most %s MiB: %s)\n", m, limit, (m <= limit ? "met" : "missed") }'
}

# The verdict line of row i that got no time; one over the warm-up limit missed its target.
noTime() {
  local missed=""
  [[ ${N[$1]:-} == over* ]] && missed=" (missed)"
  echo "- ${G[$1]} ${L[$1]}: no time (${N[$1]:-})$missed"
}

# verdictLine I PART...: the parts joined by commas.
verdictLine() {
  local i=$1 line
  shift
  line=$(printf '%s, ' "$@")
  echo "- ${G[i]} ${L[i]}: ${line%, }"
}

# The verdict line of zelfold or zeldump row i, by task.
zelVerdict() {
  local i=$1 g=${G[$1]} w=${W[$1]} parts=()
  local floor=${floorOf[$g]:-} peer=${fastest[$g]:-}
  case $g in
  1|2a|2b|4) parts+=("$(term "$w" "$floor" "<=" 0.8 floor)" "$(term "$w" "$peer" "<" 1 "fastest peer")");;
  3a|3b) parts+=("$(term "$w" "$floor" "<=" 1.2 "storage-order floor")" "$(term "$w" "$peer" ">=" 2 "the fastest peer")");;
  5a) parts+=("$(term "$w" "$peer" ">=" 3 ncdump)");;
  5b) parts+=("$(term "$w" "$peer" info - ncdump)");;
  10) ;;
  *)
    [ -n "$floor" ] && parts+=("$(term "$w" "$floor" info - floor)")
    parts+=("$(term "$w" "$peer" "<" 1 "fastest peer")");;
  esac
  # The results of a mean over lat are one value per time and longitude, and memory holds
  # them: no fixed bound applies there.
  case $g in
  5a) ;;
  5b) parts+=("$(memoryTerm "${M[i]}" 32)");;
  3a|3b|6b) parts+=("${M[i]} MiB (no target: the output grows with the input)");;
  10) parts+=("$(memoryTerm "${M[i]}" 128)");;
  *) parts+=("$(memoryTerm "${M[i]}" 24)");;
  esac
  verdictLine "$i" "${parts[@]}"
}

# The verdict lines of task 9: each input's peak RSS, then the larger over the smaller.
memoryVerdicts() {
  local i timed=()
  for i in "${!G[@]}"; do
    [ "${G[i]}" = 9 ] || continue
    if [ -z "${W[i]}" ]; then noTime "$i"; continue; fi
    timed+=("$i")
    verdictLine "$i" "$(memoryTerm "${M[i]}" 24)"
  done
  ((${#timed[@]} == 2)) || return 0
  awk -v a="${M[timed[0]]}" -v b="${M[timed[1]]}" 'BEGIN {
    r = a > b ? a / b : b / a
    printf "- 9 between the two inputs: %.3f × (at most 1.1: %s)\n", r, (r <= 1.1 ? "met" : "missed")
  }'
}

# The verdict lines of the zelfold-mpi rows: speed-up over serial zelfold of the same group,
# and against the fastest peer.
mpiVerdicts() {
  local i j g serial limit parts
  for i in "${!G[@]}"; do
    [ "${K[i]}" = mpi ] || continue
    g=${G[i]}
    if [ -z "${W[i]}" ]; then noTime "$i"; continue; fi
    serial=""
    for j in "${!G[@]}"; do
      [ "${G[j]}" = "$g" ] && [ "${K[j]}" = zel ] && serial=${W[j]}
    done
    limit=""
    [[ $g == 7b && ${L[i]} == *"-np 8" ]] && limit=4
    if [ -z "$serial" ]; then
      parts=("no time for zelfold")
    else
      parts=("$(awk -v s="$serial" -v w="${W[i]}" -v limit="$limit" 'BEGIN {
        r = s / w
        printf "speed-up %.2f over zelfold", r
        if (limit != "") printf " (at least %s: %s)", limit, (r >= limit ? "met" : "missed")
        print ""
      }')")
    fi
    parts+=("$(term "${W[i]}" "${fastest[$g]:-}" "<" 1 "fastest peer")")
    verdictLine "$i" "${parts[@]}"
  done
}

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
mem=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
buildType=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$bin/../CMakeCache.txt" 2>/dev/null || true)
section=$out/section.md
{
  echo "<!-- run $SIZE -->"
  echo "## Input $SIZE: $(du -m "$input" | cut -f1) MB, temp and tos (time=$ntime, lat=180, lon=360)"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs ($cpu), $mem memory; page cache warm;"
  echo "median of $REPS runs after one warm-up; peak RSS is the largest of the runs."
  echo "zel programs: ${buildType:-unknown} build; $(ncdump 2>&1 | sed -n 's/.*netcdf library version \([^ ]*\).*/netCDF \1/p');"
  echo "$(ncra --version 2>&1 | sed -n 's/^ncra version /NCO /p'); $(cdo -V 2>&1 | sed -n 's/^Climate Data Operators version \([^ ]*\).*/CDO \1/p')."
  echo
  echo "| Task | Program | Wall (s) | × fastest peer | × floor | Peak RSS (MiB) | Check |"
  echo "|---|---|---:|---:|---:|---:|---|"
  last=""
  for i in "${!G[@]}"; do
    g=${G[i]}
    t=""
    [ "$g" != "$last" ] && t="$g. ${task[$g]}"
    last=$g
    if [ -n "${W[i]}" ]; then
      fr=""
      [ "${K[i]}" != floor ] && fr=$(ratio "${W[i]}" "${floorOf[$g]:-}")
      echo "| $t | ${L[i]} | ${W[i]} | $(ratio "${W[i]}" "${fastest[$g]:-}") | $fr | ${M[i]} | ${N[i]:-} |"
    else
      echo "| $t | ${L[i]} | — | | | | ${N[i]:-} |"
    fi
  done
  echo
  echo "Targets: zelfold at most 0.8 × floor and faster than every peer for the mean, sd and"
  echo "max over time of temp and the mean over time of the packed tos (1, 2a, 2b, 4; each task"
  echo "against its own floor, read just before zelfold); over lat, unweighted and cos(lat)-weighted,"
  echo "at most 1.2 × the floor read in storage order and at least 2 × faster than every peer"
  echo "(3a, 3b); peak RSS"
  echo "of zelfold at most 24 MiB where the output does not grow with the input (all rows but"
  echo "3a, 3b, 6b), and within 10 % between the $SIZE and"
  echo "$otherSize inputs (9); zeldump -f %.7g at least 3 × faster than ncdump with the same"
  echo "values (5a), and at most 32 MiB of peak RSS over the whole of temp (5b); on the deflated"
  echo "netCDF-4 copy faster than every peer (6a, 6b); zelfold-mpi at 8 ranks at least 4 × faster"
  echo "than serial zelfold on the deflated copy (7b) and faster than ncra and cdo -P 8 (7a, 7b);"
  echo "on the archive of twelve files faster than every peer (8)."
  echo
  for i in "${!G[@]}"; do
    [ "${K[i]}" = zel ] && [ "${G[i]}" != 9 ] || continue
    if [ -z "${W[i]}" ]; then noTime "$i"; else zelVerdict "$i"; fi
  done
  mpiVerdicts
  memoryVerdicts
  echo "<!-- end $SIZE -->"
} >"$section"

if [ ! -f "$results" ]; then
  printf '# Benchmark results\n\nWritten by `make bench` (bench/run.sh); one section per input size.\n\n' >"$results"
fi
awk -v size="$SIZE" -v sect="$section" '
  $0 == "<!-- run " size " -->" { skip = 1 }
  !skip { print }
  skip && $0 == "<!-- end " size " -->" { skip = 0 }
  END { while ((getline line < sect) > 0) print line }
' "$results" >"$out/results.md"
mv "$out/results.md" "$results"
cat "$section"

# The archive rows (20 yearly files, deflated and classic), in a section of their own.
SCRATCH=$SCRATCH REPS=$REPS RESULTS=$results "$top/bench/archive.sh" "$bin"
