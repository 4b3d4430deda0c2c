#!/usr/bin/env bash
# zelfold-mpi on three ranks whose last one fails a read of its part (EIO) or is killed
# (SIGKILL) at its first read, through the preloaded fault library: the job fails and no
# output file is left, neither at its path nor beside it; with no fault the same job leaves
# the output that serial zelfold writes.
# Usage: failed_rank.sh BIN-DIR FIXTURE-DIR NCGEN FAULT-LIBRARY
set -u
bin=$(cd "$1" && pwd) fixtures=$(cd "$2" && pwd) ncgen=$3 faults=$4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 LC_ALL=C TZ=UTC
export ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && "$ncgen" -o slices.nc "$fixtures/slices.cdl" || exit 1
args=(-h -r am slices.nc s / out.nc)
failures=0

# job SIGNAL: rank 2 meets the fault (no fault for "none"); prints the job's status.
job() {
  local fault=()
  [ "$1" = none ] || fault=(env LD_PRELOAD="$faults" ZEL_FAULT_READS=1 ZEL_FAULT_AT=1 ZEL_FAULT_SIGNAL="$1")
  mpirun -q --oversubscribe -np 2 "$bin/zelfold-mpi" "${args[@]}" : \
    -np 1 "${fault[@]}" "$bin/zelfold-mpi" "${args[@]}" </dev/null >/dev/null 2>&1
  echo $?
}

for signal in 0 9; do
  status=$(job $signal)
  left=$(ls -A | grep -v '^slices\.nc$')
  if [ "$status" = 0 ] || [ -n "$left" ]; then
    echo "rank 2 with fault $signal: status $status, left: ${left:-nothing}"
    failures=$((failures + 1))
  fi
  rm -f -- out.nc .out.nc.*
done
"$bin/zelfold" "${args[@]/out.nc/serial.nc}" || failures=$((failures + 1))
status=$(job none)
if [ "$status" != 0 ] || ! cmp -s out.nc serial.nc; then
  echo "no fault: status $status, output differs from zelfold's"
  failures=$((failures + 1))
fi
exit $((failures > 0))
