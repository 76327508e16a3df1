#!/usr/bin/env bash
# Builds the Debian package of the build, checks its runtime dependencies and contents, and
# runs the tool from the unpacked package.
# Usage: package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  [[ $depends == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; exit 1; }
done
dpkg-deb -c "$deb" >"$tmp/contents"
for path in ./usr/bin/orvik-ras ./usr/share/orvik-ras/orvik-ras.efi ./usr/share/orvik-ras/orvik-ras.map \
            ./usr/share/orvik-ras/platforms/four-socket-3dpc.json ./usr/share/man/man1/orvik-ras.1 \
            ./usr/share/bash-completion/completions/orvik-ras ./usr/share/doc/orvik-ras/README.md; do
  grep -Fq " $path" "$tmp/contents" || { echo "the package lacks $path"; exit 1; }
done
dpkg-deb -x "$deb" "$tmp/root"
cd "$tmp"
"$tmp/root/usr/bin/orvik-ras" run --platform four-socket-3dpc --json >/dev/null
echo "$(basename "$deb"): Depends: $depends"
