#!/usr/bin/env bash
# Runs every case of a table with zelfold (or TOOL) at several thread counts (-j), on three forms of
# its fixtures, each run in a fresh folder, and compares standard output, standard error,
# exit status and the output (out.nc as ncdump prints it) with the run at -j 1 on the
# fixtures as ncgen makes them. The forms: as made; a deflated and shuffled netCDF-4 copy with
# the case's chunks (nccopy -d 1 -s -c CHUNKS), whose chunks the decoders fetch raw; and a
# copy with the Fletcher-32 checksum added (nccopy -F), which only the library reads.
# Usage: compare_threads.sh BIN-DIR FIXTURE-DIR NCGEN NCCOPY NCDUMP TABLE [TOOL [RUN-ENV]]
# A table line: id | environment | fixtures | chunks (nccopy -c) | the tool's arguments
# RUN-ENV is an environment of the compared runs only, beside the case's own: a setting that
# must not change the output (zeldump's ranges) is then checked against the run without it.
set -u
bin=$(cd "$1" && pwd) fixtures=$(cd "$2" && pwd) ncgen=$3 nccopy=$4 ncdump=$5 table=$6
tool=${7:-zelfold} runEnv=${8:-}
export LC_ALL=C TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
threads="1 2 3 8 64"

# make FOLDER FORM FIXTURES CHUNKS: the fixtures in FOLDER in the given form.
make() {
  local folder=$1 form=$2 names=$3 chunks=$4 name
  mkdir -p "$folder"
  for name in $names; do
    "$ncgen" -o "$folder/$name.made" "$fixtures/$name.cdl" || return 1
    case $form in
      made) mv "$folder/$name.made" "$folder/$name.nc" ;;
      deflated) "$nccopy" -k nc4 -d 1 -s ${chunks:+-c "$chunks"} "$folder/$name.made" "$folder/$name.nc" ;;
      checksummed) "$nccopy" -k nc4 -F '*,3' "$folder/$name.made" "$folder/$name.nc" ;;
    esac || return 1
    rm -f "$folder/$name.made"
  done
}

# run FOLDER ENV J ARGS: the tool with -j J in FOLDER, its output file (if any) as text.
run() {
  local folder=$1 env=$2 j=$3 args=$4
  (cd "$folder" && rm -f out.nc && eval "env $env $bin/$tool -j $j $args" </dev/null >stdout 2>stderr
   echo $? >status
   if [ -e out.nc ]; then "$ncdump" out.nc >out.cdl; else : >out.cdl; fi)
}

while IFS='|' read -r id env names chunks args; do
  id=$(echo $id) names=$(echo $names) chunks=$(echo $chunks)
  [ -z "$id" ] || [[ $id == \#* ]] && continue
  reference=$work/$id/reference
  make "$reference" made "$names" "$chunks" && run "$reference" "$env" 1 "$args"
  for form in made deflated checksummed; do
    folder=$work/$id/$form
    make "$folder" $form "$names" "$chunks" || { echo "FAIL $id: cannot make the $form fixtures"; failures=$((failures + 1)); continue; }
    for j in $threads; do
      run "$folder" "$env $runEnv" "$j" "$args"
      differs=()
      for f in stdout stderr status out.cdl; do cmp -s "$reference/$f" "$folder/$f" || differs+=("$f"); done
      if [ ${#differs[@]} -gt 0 ]; then
        failures=$((failures + 1))
        echo "FAIL $id ($form, -j $j):${differs[*]/#/ }; $tool $args"
        for f in "${differs[@]}"; do diff "$reference/$f" "$folder/$f" | head -10; done
      fi
    done
  done
done <"$table"
[ "$failures" -eq 0 ] && echo "all cases agree at -j $threads"
exit $((failures > 0))
