#!/usr/bin/env bash
# Runs every fuzzer in DIR for SECONDS each, from its seed corpus when there is one, as many at
# once as there are cores (FUZZ_JOBS), and prints per target the executions, executions per
# second of wall time (libFuzzer's figure) and per second of the target's own processor time
# (what a shared, loaded machine does not change), coverage (edges) and crashes. Exit 1 when any target found a crash (its input is in
# build/fuzz-artifacts/<target>/). fuzz/<target>.options, when present, holds more libFuzzer
# flags for that target (input length limits).
set -uo pipefail
dir=$1; seconds=$2
jobs=${FUZZ_JOBS:-$(nproc)}
shopt -s nullglob
mkdir -p build/fuzz-artifacts

targets=()
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done

run_one() {
  local f=$1 name corpus artifacts seeds log before status crashes options=()
  name=$(basename "$f")
  [ -f "fuzz/$name.options" ] && read -r -a options <"fuzz/$name.options"
  corpus=build/fuzz-corpus/$name
  artifacts=build/fuzz-artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  seeds=fuzz/corpus/${name#fuzz_}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null
  log=build/fuzz-artifacts/$name.log
  before=$(ls "$artifacts" | wc -l)
  local TIMEFORMAT='%U %S'
  { time "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "${options[@]}" \
      "$corpus" >"$log" 2>&1; } 2>"build/fuzz-artifacts/$name.cpu"
  status=$?
  crashes=$(( $(ls "$artifacts" | wc -l) - before ))
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  echo "$crashes" >"build/fuzz-artifacts/$name.crashes"
}

running=0
for f in "${targets[@]}"; do
  run_one "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-28s %12s %10s %12s %8s %8s\n' target executions exec/s exec/cpu-s edges crashes
for f in "${targets[@]}"; do
  name=$(basename "$f")
  log=build/fuzz-artifacts/$name.log
  crashes=$(cat "build/fuzz-artifacts/$name.crashes" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  cpu=$(awk -v n="${execs:-0}" '{ t = $1 + $2; if (t > 0 && n > 0) printf "%d", n / t; else print "?" }' \
    "build/fuzz-artifacts/$name.cpu" 2>/dev/null)
  printf '%-28s %12s %10s %12s %8s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "${cpu:-?}" "${edges:-?}" "$crashes"
  if [ "$crashes" -ne 0 ]; then
    failed=1
    grep -m 3 -E 'ERROR|SUMMARY|deadly' "$log" | sed 's/^/    /'
  fi
done
exit $failed
