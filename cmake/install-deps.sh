#!/usr/bin/env bash
# Installs the Debian packages that the given make targets need, only those that are missing:
#   install-deps.sh run test ...   (no target: every list)
# ORVIK_NO_DEPS=1 skips it, for people who manage the packages themselves.
set -euo pipefail
[ "${ORVIK_NO_DEPS:-}" = 1 ] && exit 0
declare -A lists=(
  # The tool and the firmware image: the build, the JSON and command-line libraries, clang and
  # lld-link for the image.
  [run]="cmake make ninja-build g++ nlohmann-json3-dev libcli11-dev clang lld"
  # The tests, the platform-file schema test and the Debian-package test.
  [test]="libgtest-dev libgmock-dev googletest python3 python3-jsonschema dpkg-dev python3-lxml
    python3-dev pybind11-dev python3-numpy python3-pytest python3-pandas"
  # The report in headless Chromium.
  [browser]="chromium"
  # The same tests under the sanitizers, and the fuzzers.
  [check]="libclang-rt-14-dev llvm"
  [fuzz]="libclang-rt-14-dev llvm"
  # The benchmarks and their baselines.
  [bench]="libbenchmark-dev zlib1g-dev libzstd-dev liblz4-dev libdeflate-dev pkg-config
    python3-dev pybind11-dev python3-numpy"
  [coverage]="gcovr"
  [format]="clang-format"
  # The installed and packaged tree carries the Python package.
  [package]="dpkg-dev python3-dev pybind11-dev"
)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${!lists[@]}")
packages=()
for t in "${targets[@]}"; do
  [ -n "${lists[$t]+set}" ] || { echo "install-deps.sh: no package list for '$t' (${!lists[*]})" >&2; exit 2; }
  packages+=(${lists[$t]})
done
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
