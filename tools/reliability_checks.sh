#!/usr/bin/env bash
# The reliability checks of ./dev test besides the sanitizer build: memcheck and Helgrind
# on a plain build (tools/memcheck.sh), then the short fuzz runs with their regression
# inputs (fuzz/run.sh) on the fuzzing build.
# Usage: tools/reliability_checks.sh LINUX_BUILD_DIR FUZZ_BUILD_DIR [FUZZ_SECONDS]
#   e.g. tools/reliability_checks.sh build/linux-x86 build/linux-x86-fuzz 20
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux=${1:?usage: tools/reliability_checks.sh LINUX_BUILD_DIR FUZZ_BUILD_DIR [FUZZ_SECONDS]}
fuzz=${2:?usage: tools/reliability_checks.sh LINUX_BUILD_DIR FUZZ_BUILD_DIR [FUZZ_SECONDS]}
seconds=${3:-20}

status=0
echo "==> memcheck and Helgrind ($linux)"
"$root/tools/memcheck.sh" "$linux" || status=1
echo "==> fuzzing, ${seconds}s per target ($fuzz)"
"$root/fuzz/run.sh" "$fuzz" "$seconds" || status=1
if [ "$status" -eq 0 ]; then echo "reliability: all checks clean"; else echo "reliability: FAILED" >&2; fi
exit "$status"
