#!/bin/bash
# Installs what the build and the tests need (Debian bookworm, as root),
# builds with warnings as errors, runs the whole suite, then does the same
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${ZELKOR_BUILD_ROOT:-$here/out}"
jobs="$(nproc 2>/dev/null || echo 2)"

"$here/scripts/install-deps.sh"

run_suite() {
  local dir="$1"; shift
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "== plain build and tests"
run_suite "$out/plain"

echo "== fuzz targets, 30 seconds each on their corpus"
bash "$here/scripts/fuzz.sh" 30

echo "== sanitizer build and tests"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run_suite "$out/sanitize" -DZELKOR_SANITIZE=ON

echo "== all tests passed"
