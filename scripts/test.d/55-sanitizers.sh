#!/usr/bin/env bash
# The core's tests once more, in a build of their own with AddressSanitizer
# and UndefinedBehaviorSanitizer. Any report fails the run.
# Argument: the main build directory; this one lives beside it with
# "-sanitize". TARNEL_SANITIZE_JOBS sets the build's jobs (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
san_build="$build-sanitize"
jobs="${TARNEL_SANITIZE_JOBS:-$(nproc)}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$here/tests/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# The system compiler: the PDF library's headers do not build with this
# clang against this C++ library.
cmake -S "$here" -B "$san_build" -G Ninja -DTARNEL_SANITIZE=ON -DTARNEL_BENCH=OFF >/dev/null
cmake --build "$san_build" -j "$jobs"
ctest --test-dir "$san_build" --output-on-failure -j "$(nproc)"
