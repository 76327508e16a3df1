#!/usr/bin/env bash
# Runs every fuzzer in DIR for SECONDS each, from its seed corpus when there is one, and prints
# per target the executions, executions per second, coverage (edges) and crashes. Exit 1 when
# any target found a crash (its input is in build/fuzz-artifacts/).
set -uo pipefail
dir=$1; seconds=$2
shopt -s nullglob
failed=0
printf '%-28s %12s %10s %8s %8s\n' target executions exec/s edges crashes
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build/fuzz-corpus/$name
  artifacts=build/fuzz-artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  seeds=fuzz/corpus/${name#fuzz_}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null
  log=build/fuzz-artifacts/$name.log
  before=$(ls "$artifacts" | wc -l)
  "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1
  status=$?
  crashes=$(( $(ls "$artifacts" | wc -l) - before ))
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-28s %12s %10s %8s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "${edges:-?}" "$crashes"
  if [ "$crashes" -ne 0 ]; then
    failed=1
    grep -m 3 -E 'ERROR|SUMMARY|deadly' "$log" | sed 's/^/    /'
  fi
done
exit $failed
