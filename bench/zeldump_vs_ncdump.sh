#!/usr/bin/env bash
# zeldump_vs_ncdump.sh: times zeldump against ncdump printing the same ten million floats.
# Makes temp(time=1000, lat=100, lon=100) with ncgen and NCO's ncap2 under SCRATCH, checks
# that `zeldump -f %.7g` prints exactly the values ncdump prints (ncdump writes floats with 7
# significant digits), then reports the best wall time of REPS runs of each command.
# Usage: bench/zeldump_vs_ncdump.sh [BIN-DIR]   (default build/bin)
# Environment: SCRATCH=/tmp/zeldump-bench, REPS=3.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
SCRATCH=${SCRATCH:-/tmp/zeldump-bench}
REPS=${REPS:-3}
export LC_ALL=C
mkdir -p "$SCRATCH"
cd "$SCRATCH"

if [ ! -f floats.nc ]; then
  cat > floats.cdl <<'EOF'
netcdf floats {
dimensions:
	time = 1000 ;
	lat = 100 ;
	lon = 100 ;
variables:
	float temp(time, lat, lon) ;
}
EOF
  ncgen -o empty.nc floats.cdl
  # Smooth values with a spread of magnitudes and digits, like a real field.
  ncap2 -O -v -s 'idx=array(0.0,1.0,temp);temp=float(sin(idx*0.00037)*50.0+(idx%97)*0.0131+idx*1.3e-6);' \
    empty.nc with_idx.nc
  ncks -O -v temp with_idx.nc floats.nc
  rm -f empty.nc with_idx.nc
fi

# The values of ncdump's data section, one per line.
ncdump_values() { sed -n '/^ temp =/,$p' "$1" | tail -n +2 | tr ',; ' '\n\n\n' | sed '/^$/d;/^}$/d'; }

"$bin/zeldump" -f %.7g floats.nc temp > zeldump7.txt
ncdump -v temp floats.nc > ncdump.txt
if ! cmp -s <(ncdump_values ncdump.txt) <(tr ' ' '\n' < zeldump7.txt | sed '/^$/d'); then
  echo "zeldump_vs_ncdump.sh: zeldump -f %.7g and ncdump print different values" >&2
  exit 1
fi

# Best wall time of REPS runs, output written to a file like a user's redirection.
best() {
  local best_time="" t
  for _ in $(seq "$REPS"); do
    t=$( { TIMEFORMAT=%R; time "$@" > out.txt; } 2>&1 )
    if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
      best_time=$t
    fi
  done
  echo "$best_time"
}

printf '%-34s %8s\n' "command (10^7 floats)" "seconds"
printf '%-34s %8s\n' "ncdump -v temp" "$(best ncdump -v temp floats.nc)"
printf '%-34s %8s\n' "zeldump temp (%G)" "$(best "$bin/zeldump" floats.nc temp)"
printf '%-34s %8s\n' "zeldump -f %.7g temp" "$(best "$bin/zeldump" -f %.7g floats.nc temp)"
printf '%-34s %8s\n' "zeldump -f %#8.3f temp (snprintf)" "$(best "$bin/zeldump" -f %#8.3f floats.nc temp)"
rm -f out.txt
