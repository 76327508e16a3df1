#!/usr/bin/env bash
# The driver library links on its own: every symbol it uses is defined inside it, except what
# the linker provides (the module-state bounds, the GOT) and the sanitizer and coverage
# runtimes of instrumented builds. A symbol of the emulator or the C library fails the check.
set -euo pipefail
library=${1:?usage: check-driver-undefined.sh liborvik_driver.a}
undefined=$(comm -23 <(nm -u "$library" | awk 'NF == 2 {print $2}' | sort -u) \
                     <(nm --defined-only "$library" | awk 'NF == 3 {print $3}' | sort -u))
stray=$(grep -Ev '^(_GLOBAL_OFFSET_TABLE_|__start_orvik_state|__stop_orvik_state|__(asan|ubsan|sanitizer|sancov|gcov|llvm_gcov|llvm_gcda|llvm_profile)[A-Za-z0-9_]*)$' <<<"$undefined" || true)
if [[ -n "$stray" ]]; then
  echo "$(basename "$library") uses symbols it does not define:" >&2
  echo "$stray" >&2
  exit 1
fi
echo "$(basename "$library") defines every symbol it uses"
