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
            ./usr/share/bash-completion/completions/orvik-ras ./usr/share/doc/orvik-ras/README.md \
            ./usr/share/orvik-ras/orvik-ras.ffs ./usr/include/orvik-ras/RasServices.h; do
  grep -Fq " $path" "$tmp/contents" || { echo "the package lacks $path"; exit 1; }
done
dpkg-deb -x "$deb" "$tmp/root"
cd "$tmp"
"$tmp/root/usr/bin/orvik-ras" run --platform four-socket-3dpc --json >/dev/null
"$tmp/root/usr/bin/orvik-ras" image show "$tmp/root/usr/share/orvik-ras/orvik-ras.ffs" >/dev/null
"$tmp/root/usr/bin/orvik-ras" scenario overflow-storm --junit "$tmp/junit.xml" >/dev/null
grep -Fq '<testsuite name="overflow-storm" tests="17" failures="0"' "$tmp/junit.xml"
bash "$(dirname "$0")/../include/compile-caller.sh" "$tmp/root/usr/include" >/dev/null
# The package puts the Python package where Debian's python3 looks under /usr.
if grep -Fq "orvik_ras/__init__.py" "$tmp/contents"; then
  grep -Fq " ./usr/lib/python3/dist-packages/orvik_ras/__init__.py" "$tmp/contents" ||
    { echo "the Python package is not in /usr/lib/python3/dist-packages"; exit 1; }
  PYTHONPATH="$tmp/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import orvik_ras
s = orvik_ras.Session()
assert s.boot()["driver"] != "linked"
assert s.translate(0x1234D640)["status"] == "EFI_SUCCESS"'
fi
echo "$(basename "$deb"): Depends: $depends"
