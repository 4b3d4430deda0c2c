#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR as `make install` does, checks that the
# programs, the manual pages and the sample description are where man and a shell find
# them and that the installed programs run, then removes them again with `make uninstall`.
# The build's own install_manifest.txt (from a real `make install`) is left as it was.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR [NCGEN]
set -uo pipefail
build=$(cd "$1" && pwd) || exit 2
source=$(cd "$2" && pwd) || exit 2
ncgen=${3:-ncgen}
prefix=/usr/local

work=$(mktemp -d) || exit 2
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$work/saved_manifest"
restore() {
  if [ -f "$work/saved_manifest" ]; then cp -p "$work/saved_manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT

fail() { echo "FAIL: $*"; exit 1; }

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
mkdir "$work/fake_build"
cp "$manifest" "$work/fake_build/install_manifest.txt"

installed=$root$prefix
expected=()
for tool in zelinfo zeldump zelload zelfold; do
  [ -x "$installed/bin/$tool" ] || fail "bin/$tool is not installed as a program"
  [ -f "$installed/share/man/man1/$tool.1" ] || fail "share/man/man1/$tool.1 is not installed"
  cmp -s "$source/man/$tool.1" "$installed/share/man/man1/$tool.1" || fail "$tool.1 differs from the source"
  expected+=("$installed/bin/$tool" "$installed/share/man/man1/$tool.1")
done
cmp -s "$source/man/zel.7" "$installed/share/man/man7/zel.7" || fail "share/man/man7/zel.7 is not the source page"
cmp -s "$source/scripts/demo.cdl" "$installed/share/doc/zel/demo.cdl" || fail "share/doc/zel/demo.cdl is not the sample"
expected+=("$installed/share/man/man7/zel.7" "$installed/share/doc/zel/demo.cdl")

# The manifest names the files without DESTDIR, as they will be once the tree is in place.
for file in "${expected[@]}"; do
  grep -qxF "${file#"$root"}" "$work/fake_build/install_manifest.txt" ||
    fail "${file#"$root"} is missing from install_manifest.txt"
done

if command -v man >/dev/null; then
  for page in "1 zeldump" "7 zel"; do
    found=$(man -M "$installed/share/man" -w $page 2>/dev/null)
    case $found in "$installed"/*) ;; *) fail "man -M does not find the installed page $page" ;; esac
  done
fi

# The installed programs run on their own, against the installed sample.
(cd "$work" && "$ncgen" -o demo.nc "$installed/share/doc/zel/demo.cdl") || fail "ncgen of the installed sample"
out=$(cd "$work" && "$installed/bin/zeldump" demo.nc 'lat[0]' 2>&1)
[ "$out" = "-60 " ] || fail "installed zeldump printed '$out' instead of '-60 '"
out=$(cd "$work" && "$installed/bin/zelinfo" -w vs demo.nc temp 2>&1)
[ "$out" = "temp 4 5 6" ] || fail "installed zelinfo printed '$out' instead of 'temp 4 5 6'"

make -s -C "$source" BUILD="$work/fake_build" DESTDIR="$root" uninstall > "$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "make uninstall"; }
for file in "${expected[@]}"; do
  [ ! -e "$file" ] || fail "$file is still there after make uninstall"
done
exit 0
