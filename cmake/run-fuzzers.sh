#!/usr/bin/env bash
# Runs every fuzzer in DIR for SECONDS each, from its seed corpus when there is one.
set -euo pipefail
dir=$1; seconds=$2
shopt -s nullglob
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build/fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/corpus/${name#fuzz_}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  mkdir -p build/fuzz-artifacts
  "$f" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix=build/fuzz-artifacts/ "$corpus" 2>&1 | tail -n 2
done
