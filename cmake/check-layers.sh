#!/usr/bin/env bash
# The layer rules. The driver: a folder includes only folders before it in this order, never one
# after it, and nothing outside driver/. The host side (emulator/, tools/): includes follow the
# dependencies the CMake targets declare. Fails with each include that breaks a rule.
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

# The host side: every folder of emulator/ and tools/ belongs to the library or program that its
# own CMakeLists.txt, or the nearest one above it, declares. A file includes headers of its own
# target and of the targets it depends on, directly or through others, as target_link_libraries
# declares them; of the driver, only the headers in its HEADERS file sets. No target depends on
# itself. Tests, fuzzers and benches are not held to this: they test the driver's internals.
declare -A owner deps public
cmakeCommands() {  # FILE: one "command args..." line per command, comments dropped
  sed -e 's/#.*//' "$1" | tr '\n' ' ' | grep -oE '(add_library|add_executable|target_sources|target_link_libraries)\([^)]*\)' |
    sed -E 's/\(/ /; s/\)$//; s/[[:space:]]+/ /g'
}
while IFS= read -r list; do
  dir=$(dirname "${list#"$root"/}")
  declared="" added=""
  while read -r command name args; do
    case "$command" in
      add_library | add_executable) [[ -z $declared ]] && declared=$name ;;
      target_sources)
        [[ -z $added ]] && added=$name
        if [[ " $args " == *" FILE_SET HEADERS "* ]]; then
          for token in ${args#* FILES }; do [[ $token == *.h ]] && public[$dir/$token]=1; done
        fi
        ;;
      target_link_libraries)
        for token in $args; do
          case "$token" in PUBLIC | PRIVATE | INTERFACE | *::* | *'$'*) ;; *) deps[$name]+=" $token" ;; esac
        done
        ;;
    esac
  done < <(cmakeCommands "$list")
  [[ -n $declared || -n $added ]] && owner[$dir]=${declared:-$added}
done < <(find "$root/driver" "$root/emulator" "$root/tools" -name CMakeLists.txt 2>/dev/null | sort)

ownerOf() {  # DIR: the target of the nearest folder at or above DIR that declares one
  local dir=$1
  while [[ $dir == */* || $dir == driver || $dir == emulator || $dir == tools ]]; do
    [[ -n ${owner[$dir]+set} ]] && { echo "${owner[$dir]}"; return; }
    [[ $dir != */* ]] && break
    dir=${dir%/*}
  done
}
declare -A reach
reachOf() {  # TARGET: every target it depends on, directly or through others
  local target=$1 seen=" " queue=(${deps[$1]:-}) next
  while (( ${#queue[@]} )); do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    [[ $seen == *" $next "* ]] && continue
    seen+="$next "
    queue+=(${deps[$next]:-})
  done
  echo "$seen"
}
for target in "${!deps[@]}"; do
  reach[$target]=$(reachOf "$target")
  if [[ ${reach[$target]} == *" $target "* ]]; then
    echo "$target depends on itself through its libraries" >&2
    status=1
  fi
done

while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#"$root"/}
  rest=${hit#*:}
  line=${rest%%:*}
  target=$(sed -E 's/.*#include[[:space:]]*"([^"]*)".*/\1/' <<<"$rest")
  [[ $target == */* ]] || continue
  from=$(ownerOf "$(dirname "$file")")
  if [[ -z $from ]]; then
    echo "$file: in a folder no CMakeLists.txt gives a target" >&2
    status=1
    continue
  fi
  case "$target" in
    driver/* | emulator/* | tools/*) to=$(ownerOf "$(dirname "$target")") ;;
    *) to="" ;;
  esac
  if [[ -z $to ]]; then
    echo "$file:$line: includes $target, which no library of the host side holds" >&2
    status=1
  elif [[ $to != "$from" && ${reach[$from]:-} != *" $to "* ]]; then
    echo "$file:$line: $from includes $target of $to, which $from does not depend on" >&2
    status=1
  elif [[ $target == driver/* && -z ${public[$target]+set} ]]; then
    echo "$file:$line: includes $target, which the driver keeps private" >&2
    status=1
  fi
done < <(grep -rHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/emulator" "$root/tools" 2>/dev/null || true)

if (( status == 0 )); then
  echo "driver layers: every include points down the order ${order[*]}"
  echo "host side: every include is of its own target, of one it depends on, or of the driver's public headers"
fi
exit $status
