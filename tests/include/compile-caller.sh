#!/usr/bin/env bash
# Builds the C caller against the header directory given (the source tree's or an installed
# prefix's include/): freestanding C11 with warnings as errors, with the host C compiler and,
# where clang is present, for the firmware target too; and the header alone as C++.
# Usage: compile-caller.sh INCLUDE_DIR
set -euo pipefail
inc=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -f "$inc/orvik-ras/RasServices.h" ] || { echo "no orvik-ras/RasServices.h under $inc"; exit 1; }
flags=(-ffreestanding -std=c11 -Wall -Wextra -Werror -pedantic -nostdinc -isystem "$tmp/std" -I "$inc")
# Only the two freestanding headers exist for the caller: anything else the header reached
# would fail to build here.
mkdir "$tmp/std"
for h in stdint.h stddef.h; do
  printf '#include_next <%s>\n' "$h" >"$tmp/std/$h"
done
cc_std=$(cc -print-file-name=include)
cc "${flags[@]}" -isystem "$cc_std" -c "$here/caller.c" -o "$tmp/caller.o"
if command -v clang >/dev/null; then
  clang_std=$(clang -print-resource-dir)/include
  clang -target x86_64-unknown-windows "${flags[@]}" -isystem "$clang_std" -c "$here/caller.c" -o "$tmp/caller.obj"
fi
printf '#include <orvik-ras/RasServices.h>\nint main() { return RAS_SERVICE_WORD(RestoreSocketCsrPair) == 47 ? 0 : 1; }\n' >"$tmp/cxx.cpp"
c++ -std=c++17 -Wall -Wextra -Werror -I "$inc" "$tmp/cxx.cpp" -o "$tmp/cxx"
"$tmp/cxx"
echo "the C caller builds against $inc"
