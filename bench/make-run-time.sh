#!/usr/bin/env bash
# `make run` on fresh clones of two revisions of this repository, interleaved round by round so a
# machine whose load drifts weighs on both alike; prints each run, the medians and their ratio.
#   bench/make-run-time.sh [BEFORE [AFTER]]   (default: de4eeb8 and HEAD; commits, not the work tree)
# ROUNDS (default 3) and JOBS (default 4, as `make JOBS=4 run`) set the rounds and the parallelism.
# The packages `make run` needs are installed first, so every timed run finds them present; each
# clone is removed after its run. Exits 1 when a run fails.
set -euo pipefail
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
before=$(git -C "$repo" rev-parse --short "${1:-de4eeb8}")
after=$(git -C "$repo" rev-parse --short "${2:-HEAD}")
rounds=${ROUNDS:-3}
jobs=${JOBS:-4}
scratch=$(mktemp -d /tmp/orvik-make-run.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
bash "$repo/cmake/install-deps.sh" run

load() { cut -d' ' -f1 /proc/loadavg; }

# Clones REVISION, times `make run` in it, appends "wall cpu" to $scratch/REVISION, prints a line.
timed_run() {
  local revision=$1 tree=$scratch/tree times
  git clone -q "$repo" "$tree"
  git -C "$tree" checkout -q "$revision"
  local start_load
  start_load=$(load)
  TIMEFORMAT='%R %U %S'
  if ! { time make -C "$tree" --no-print-directory JOBS="$jobs" run >"$scratch/log" 2>&1; } 2>"$scratch/time"; then
    echo "make run failed for $revision:" >&2
    tail -20 "$scratch/log" >&2
    exit 1
  fi
  read -r wall user system <"$scratch/time"
  times=$(awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { printf "%.1f %.1f", w, u + s }')
  echo "$times" >>"$scratch/$revision"
  # The build's own log: its longest step, which bounds the build however many processors there
  # are, and the time spent outside the build (the package check, configuring, the run).
  local steps
  steps=$(awk -F'\t' -v w="$wall" '!/^#/ { d = $2 - $1; if (d > most) { most = d; name = $4 } if ($2 > end) end = $2 }
    END { printf "longest step %.1f s (%s), %.1f s outside the build", most / 1000, name, w - end / 1000 }' \
    "$tree/build/default/.ninja_log")
  printf '  %-8s %6s s wall, %6s s processor time; load average %s at the start, %s at the end\n' \
    "$revision" "${times% *}" "${times#* }" "$start_load" "$(load)"
  echo "           $steps"
  rm -rf "$tree"
}

median() {  # FILE COLUMN
  cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "make JOBS=$jobs run on fresh clones, $before and $after, $rounds rounds; $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M UTC')"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  if ((round % 2)); then order=("$before" "$after"); else order=("$after" "$before"); fi
  for revision in "${order[@]}"; do timed_run "$revision"; done
done
b=$(median "$scratch/$before" 1) a=$(median "$scratch/$after" 1)
bc=$(median "$scratch/$before" 2) ac=$(median "$scratch/$after" 2)
echo "median wall: $before $b s, $after $a s, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
echo "median processor time: $before $bc s, $after $ac s, ratio $(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.2f", a / b }')"
