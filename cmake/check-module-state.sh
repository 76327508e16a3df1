#!/usr/bin/env bash
# Fails when a writable variable of the driver library lies outside the module-state section:
# such a variable would survive the host build's reset and escape the SMRAM range the emulator
# reports. Read-only data (.rodata, .data.rel.ro) is not state, nor is what sanitizer and coverage
# instrumentation adds (names starting with "__", which are the implementation's).
set -euo pipefail
library=${1:?usage: check-module-state.sh liborvik_driver.a}
stray=$(objdump -t "$library" | awk '$0 ~ / O / && ($4 ~ /^\.(bss|data)/ || $4 == "COMMON") && $4 !~ /^\.data\.rel\.ro/ && $NF !~ /^__/')
if [[ -n "$stray" ]]; then
  echo "module variables outside section orvik_state (define them with RAS_MODULE_STATE):" >&2
  echo "$stray" >&2
  exit 1
fi
echo "every module variable of $(basename "$library") lies in orvik_state"
