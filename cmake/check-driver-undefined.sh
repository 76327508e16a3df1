#!/usr/bin/env bash
# The driver library links on its own: every symbol it uses is defined inside it, except what
# the linker provides (the module-state bounds, the GOT) and the sanitizer and coverage
# runtimes of instrumented builds. A symbol of the emulator or the C library fails the check.
set -euo pipefail
library=${1:?usage: check-driver-undefined.sh liborvik_driver.a}
undefined=$(comm -23 <(nm -u "$library" | awk 'NF == 2 {print $2}' | sort -u) \
                     <(nm --defined-only "$library" | awk 'NF == 3 {print $3}' | sort -u))
runtime='__(asan|ubsan|sanitizer|sancov|gcov|llvm_gcov|llvm_gcda|llvm_profile)[A-Za-z0-9_]*'
sections='__(start|stop)_(orvik_state|__sancov_[a-z]+)'
typeinfo='_ZTVN10__cxxabiv1[0-9]+__[a-z_]+_type_infoE'  # the function-type check of UBSan
stray=$(grep -Ev "^(_GLOBAL_OFFSET_TABLE_|$sections|$runtime|$typeinfo)\$" <<<"$undefined" || true)
if [[ -n "$stray" ]]; then
  echo "$(basename "$library") uses symbols it does not define:" >&2
  echo "$stray" >&2
  exit 1
fi
echo "$(basename "$library") defines every symbol it uses"
