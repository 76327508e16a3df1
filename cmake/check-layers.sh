#!/usr/bin/env bash
# The driver's layer rule: a folder includes only folders before it in this order, never one
# after it, and nothing outside driver/. Fails with each include that breaks the rule.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
order=(base platform topology codec ras translation mailbox persistence core)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
for folder in "$root"/driver/*/; do
  name=$(basename "$folder")
  if [[ -z ${rank[$name]+set} ]]; then
    echo "driver/$name: a folder outside the layer order (${order[*]})" >&2
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#include[[:space:]]*"([^"]*)".*/\1/' <<<"$rest")
    case "$target" in
      ../*/*)
        used=$(cut -d/ -f2 <<<"$target")
        if [[ -z ${rank[$used]+set} ]]; then
          echo "${file#"$root"/}:$line: includes $target, outside the driver's folders" >&2
          status=1
        elif (( rank[$used] > rank[$name] )); then
          echo "${file#"$root"/}:$line: $name includes $used, a layer above it" >&2
          status=1
        fi
        ;;
      */*)
        echo "${file#"$root"/}:$line: includes $target, outside the driver's folders" >&2
        status=1
        ;;
    esac
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder"* || true)
done
if (( status == 0 )); then
  echo "driver layers: every include points down the order ${order[*]}"
fi
exit $status
