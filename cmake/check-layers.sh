#!/usr/bin/env bash
# The layer rules. The driver: a folder includes only folders before it in this order, never one
# after it, and nothing outside driver/. The emulator: model/, then the emulator's own files at
# the top of emulator/, then hw/, then session/; a folder never includes one after it, the top
# includes model/ and hw/ (it installs the hardware models), model/ takes from the top only
# headers that include nothing else of emulator/, and emulator/ names no tools/, tests/, fuzz/
# or bench/ header. Fails with each include that breaks a rule.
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

# emulator/: (file, its layer) for every source; a top-level header is a leaf when it includes
# no other emulator/ header.
declare -A emulatorRank=([model]=0 [top]=1 [hw]=2 [session]=3)
layerOf() {
  case "$1" in
    emulator/*/*) cut -d/ -f2 <<<"$1" ;;
    emulator/*) echo top ;;
  esac
}
isLeaf() { ! grep -q '^[[:space:]]*#[[:space:]]*include[[:space:]]*"emulator/' "$root/$1"; }
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#"$root"/}
  rest=${hit#*:}
  line=${rest%%:*}
  target=$(sed -E 's/.*#include[[:space:]]*"([^"]*)".*/\1/' <<<"$rest")
  from=$(layerOf "$file")
  if [[ -z ${emulatorRank[$from]+set} ]]; then
    echo "$file: a folder outside the emulator's layers (model, hw, session)" >&2
    status=1
    continue
  fi
  case "$target" in
    tools/* | tests/* | fuzz/* | bench/*)
      echo "$file:$line: includes $target, which sits above the emulator" >&2
      status=1
      ;;
    emulator/*)
      to=$(layerOf "$target")
      if [[ -z ${emulatorRank[$to]+set} ]]; then
        echo "$file:$line: includes $target, outside the emulator's layers" >&2
        status=1
      elif [[ $from == model && $to == top ]]; then
        if ! isLeaf "$target"; then
          echo "$file:$line: model includes $target, which depends on the emulator" >&2
          status=1
        fi
      elif [[ $from == top && $to == hw ]]; then
        :
      elif (( emulatorRank[$to] > emulatorRank[$from] )); then
        echo "$file:$line: $from includes $to, a layer above it" >&2
        status=1
      fi
      ;;
  esac
done < <(grep -rHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/emulator" || true)

if (( status == 0 )); then
  echo "driver layers: every include points down the order ${order[*]}"
  echo "emulator layers: every include points down the order model, emulator, hw, session"
fi
exit $status
