#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed tool from another folder,
# as someone who installed it would; then moves the whole tree and uses it again (nothing
# points back into the build), and checks the man page and the completion. The prefix has a
# space in it, and the install is the command `make install` runs.
# Usage: install-and-run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
install=$(make -s -n -C "$source_dir" install PREFIX="$tmp/pre fix" RELEASE="$build" | grep '^cmake --install ')
(cd "$source_dir" && eval "$install") >/dev/null
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"

check_tree() {
  local prefix=$1 tool=$1/bin/orvik-ras
  "$tool" --version >version.txt
  grep -Eq '^orvik-ras [0-9]+\.[0-9]+\.[0-9]+' version.txt || { cat version.txt; echo "no version line"; exit 1; }
  grep -Fq "firmware image $prefix/share/orvik-ras/orvik-ras.efi with its link map" version.txt ||
    { cat version.txt; echo "the installed image was not found"; exit 1; }
  "$tool" run --platform four-socket-3dpc >run.txt || { cat run.txt; echo "run failed"; exit 1; }
  grep -Fq "all sections did what they should" run.txt
  "$tool" boot --platform four-socket-3dpc >boot.txt
  grep -Fq "driver: firmware image $prefix/share/orvik-ras/orvik-ras.efi" boot.txt || { cat boot.txt; echo "boot did not run the installed image"; exit 1; }
}

# What firmware builds and scripts take from the prefix: the caller header, the firmware file,
# the Python package.
check_interfaces() {
  local prefix=$1 source=$2
  bash "$source/tests/include/compile-caller.sh" "$prefix/include" >/dev/null
  "$prefix/bin/orvik-ras" image show "$prefix/share/orvik-ras/orvik-ras.ffs" >ffs.txt ||
    { cat ffs.txt; echo "image show refused the installed firmware file"; exit 1; }
  grep -Fq "dependency expression: EFI_SMM_BASE2_PROTOCOL AND" ffs.txt || { cat ffs.txt; exit 1; }
  "$prefix/bin/orvik-ras" scenario overflow-storm --junit junit.xml >/dev/null
  grep -Fq '<testsuite name="overflow-storm" tests="17" failures="0"' junit.xml || { cat junit.xml; exit 1; }
  local site
  site=$(ls -d "$prefix"/lib/python3*/dist-packages 2>/dev/null | head -1 || true)
  if [ -n "$site" ] && [ -x /usr/bin/python3 ]; then
    PYTHONPATH=$site /usr/bin/python3 -c '
import sys, orvik_ras
s = orvik_ras.Session(platform="four-socket-3dpc")
boot = s.boot()
assert boot["driver"].startswith(sys.argv[1]), boot["driver"]
assert s.translate(0x1234D640)["status"] == "EFI_SUCCESS"
' "$prefix/share/orvik-ras/orvik-ras.efi" || { echo "the installed Python package does not work"; exit 1; }
  fi
}

check_tree "$tmp/pre fix"
check_interfaces "$tmp/pre fix" "$source_dir"
mv "$tmp/pre fix" "$tmp/moved"
check_tree "$tmp/moved"
check_interfaces "$tmp/moved" "$source_dir"

man=$tmp/moved/share/man/man1/orvik-ras.1
grep -q '^\.TH ORVIK\\-RAS 1' "$man"
grep -q '^\.SS "orvik\\-ras platform dump"' "$man"
if command -v man >/dev/null; then
  MANWIDTH=100 man -l "$man" >man.txt 2>/dev/null
  grep -q "GLOBAL OPTIONS" man.txt || { echo "man does not render the page"; exit 1; }
fi

completion=$tmp/moved/share/bash-completion/completions/orvik-ras
bash -n "$completion"
complete_words() {
  # Prints what the completion offers for the words given (the last one being completed).
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orvik_ras; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
# Each output is kept whole before it is searched: grep -q would end the pipe early.
offers() {
  local want=$1
  shift
  complete_words "$@" >offered.txt
  grep -qx -- "$want" offered.txt || { echo "completing '$*' does not offer $want:"; cat offered.txt; exit 1; }
}
offers platform "$tmp/moved/bin/orvik-ras" plat
offers dump "$tmp/moved/bin/orvik-ras" platform d
offers four-socket-3dpc "$tmp/moved/bin/orvik-ras" run --platform four-socket-3
offers --stats "$tmp/moved/bin/orvik-ras" decompress --st
echo "installed tree works from another folder and after a move"
