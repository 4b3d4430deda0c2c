#!/usr/bin/env bash
# Installs Debian packages when any is missing: by default those the build and the tests
# need; with --build only those building and `make demo` need; otherwise the ones named as
# arguments. As root it runs apt-get non-interactively; otherwise it names the packages and
# fails.
set -euo pipefail
build_packages=(g++ cmake make flex bison libnetcdf-dev libudunits2-dev libdeflate-dev netcdf-bin)
test_packages=(nco cdo libgtest-dev groff-base libopenmpi-dev openmpi-bin)
case "${1:-}" in
  "") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  --build) packages=("${build_packages[@]}") ;;
  *) packages=("$@") ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
