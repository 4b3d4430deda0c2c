#!/usr/bin/env bash
# Makes the sample file build/demo/demo.nc from scripts/demo.cdl and runs the four tools on it,
# printing each command before its output.
set -uo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/build/demo"
mkdir -p "$demo"
cd "$demo" || exit 1
ncgen -o demo.nc "$top/scripts/demo.cdl" || exit 1
export PATH="$bin:$PATH"

show() {
  printf '\n$ %s\n' "$*"
  local tool=${1%% *}
  if ! command -v "$tool" >/dev/null; then echo "($tool is not built yet)"; return; fi
  bash -c "$*"
}

echo "Sample file: $demo/demo.nc (time=4, lat=5, lon=6; temp in degC, packed pres in hPa)"
show "zelinfo -w fvds demo.nc temp pres name"
show "zelinfo -w vd 'demo.nc temp[lat=~30,lon=0:2]'"
show "zeldump demo.nc 'temp[0,lat=@>=0,:]'"
show "zeldump -u K -f '%.2f' demo.nc 'temp[0,2,(1:3)]'"
show "zeldump demo.nc pres"
show "zeldump demo.nc name"
show "zeldump demo.nc temp:long_name"
show "zelfold -r am -f '%.2f' demo.nc temp /"
show "zelfold -h -r max demo.nc temp / tmax.nc tmax && zelinfo -w vds tmax.nc tmax && zeldump tmax.nc tmax"
show "zelfold -h -r am demo.nc 'temp[lat]' / meridional.nc meridional && zelinfo -w vds meridional.nc meridional"
show "zelfold -h -r broadcast demo.nc 'temp[0,:,0:1]' / demo.nc 'temp[1:3,:,0:1]' && zeldump demo.nc 'temp[:,:,0:1]'"
show "printf '1 2 3 4 5\n' | zelload -h demo.nc 'temp[3,0,1:5]' && zeldump demo.nc 'temp[3,0,:]'"
show "printf 'loaded by the demo\n' | zelload demo.nc :comment && zeldump demo.nc :comment"
show "zeldump demo.nc :history"
