#!/usr/bin/env bash
# Runs every benchmark program of a build with BENCH_REPETITIONS repetitions (default 5) of at
# least BENCH_MIN_TIME seconds each, and collects their tables into bench/results.md. The codec
# bench interleaves its contenders repetition by repetition and reports medians; the other
# programs report each case's fastest repetition.
set -euo pipefail
dir=${1:-build/bench/bench}
out=${2:-bench/results.md}
tmp=$(mktemp)
{
  echo "## Benchmark results"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- compiler: $(g++ --version | head -1); revision $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo
} > "$tmp"
for b in "$dir"/orvik_bench_*; do
  ORVIK_BENCH_RESULTS="$tmp" "$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.1}" --benchmark_repetitions="${BENCH_REPETITIONS:-5}"
done
# The Python package's bench, when the build made the package and Debian's python3 has numpy.
build=$(dirname "$dir")
if [ -d "$build/python/orvik_ras" ] && /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  ORVIK_BENCH_RESULTS="$tmp" /usr/bin/python3 bench/python_package.py "$build"
fi
mv "$tmp" "$out"
echo "wrote $out"
