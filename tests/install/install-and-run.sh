#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed tool from another folder,
# as someone who installed it would; then moves the whole tree and uses it again (nothing
# points back into the build), and checks the man page and the completion.
# Usage: install-and-run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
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
  "$tool" boot --platform four-socket-3dpc | grep -Fq "driver: firmware image $prefix/share/orvik-ras/orvik-ras.efi"
}

check_tree "$tmp/prefix"
mv "$tmp/prefix" "$tmp/moved"
check_tree "$tmp/moved"

man=$tmp/moved/share/man/man1/orvik-ras.1
grep -q '^\.TH ORVIK\\-RAS 1' "$man"
grep -q '^\.SS "orvik\\-ras platform dump"' "$man"
if command -v man >/dev/null; then MANWIDTH=100 man -l "$man" 2>/dev/null | grep -q "GLOBAL OPTIONS"; fi

completion=$tmp/moved/share/bash-completion/completions/orvik-ras
bash -n "$completion"
complete_words() {
  # Prints what the completion offers for the words given (the last one being completed).
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orvik_ras; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
complete_words "$tmp/moved/bin/orvik-ras" plat | grep -qx platform
complete_words "$tmp/moved/bin/orvik-ras" platform d | grep -qx dump
complete_words "$tmp/moved/bin/orvik-ras" run --platform four-socket-3 | grep -qx four-socket-3dpc
complete_words "$tmp/moved/bin/orvik-ras" decompress --st | grep -qx -- --stats
echo "installed tree works from another folder and after a move"
