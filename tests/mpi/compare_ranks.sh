#!/usr/bin/env bash
# Runs every case of a table with serial zelfold and with zelfold-mpi on K ranks through
# mpirun, each in a fresh folder with its fixtures, and compares standard output, standard
# error (the program's name aside), exit status and the file out.nc byte for byte.
# Usage: compare_ranks.sh BIN-DIR FIXTURE-DIR NCGEN K TABLE
# A table line: id | environment (NAME=VALUE words, or nothing) | fixtures | zelfold's arguments
set -u
bin=$(cd "$1" && pwd) fixtures=$(cd "$2" && pwd) ncgen=$3 ranks=$4 table=$5
# The test machine runs as root and has fewer cores than some cases have ranks; neither is
# allowed by default, and neither belongs anywhere but here.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 LC_ALL=C TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run FOLDER ENV FIXTURES ARGS COMMAND...: the command in FOLDER with the fixtures made there.
run() {
  local folder=$1 env=$2 names=$3 args=$4
  shift 4
  mkdir -p "$folder"
  for name in $names; do "$ncgen" -o "$folder/$name.nc" "$fixtures/$name.cdl" || return 1; done
  (cd "$folder" && eval "env $env $* $args" </dev/null >stdout 2>stderr; echo $? >status)
  # Open MPI's event library may warn about a closed descriptor while a job ends after an
  # error: that line is the runtime's, not the program's, and not compared.
  sed -i -e 's/zelfold-mpi/zelfold/g' -e '/^\[warn\] Epoll /d' "$folder/stderr"
}

while IFS='|' read -r id env names args; do
  id=$(echo $id)
  [ -z "$id" ] || [[ $id == \#* ]] && continue
  serial=$work/$id/serial parallel=$work/$id/np$ranks
  run "$serial" "$env" "$names" "$args" "$bin/zelfold"
  run "$parallel" "$env" "$names" "$args" mpirun -q --oversubscribe -np "$ranks" "$bin/zelfold-mpi"
  differs=()
  for f in stdout stderr status; do cmp -s "$serial/$f" "$parallel/$f" || differs+=("$f"); done
  if [ -e "$serial/out.nc" ] || [ -e "$parallel/out.nc" ]; then
    cmp -s "$serial/out.nc" "$parallel/out.nc" || differs+=(out.nc)
  fi
  if [ ${#differs[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL $id (np $ranks):${differs[*]/#/ }; zelfold$args"
    for f in "${differs[@]}"; do
      [ "$f" = out.nc ] && continue
      diff "$serial/$f" "$parallel/$f" | head -10
    done
  fi
done <"$table"
# (mpirun forwards its standard input to rank 0, which is why every run reads /dev/null.)
[ "$failures" -eq 0 ] && echo "all cases agree at np $ranks"
exit $((failures > 0))
