#!/usr/bin/env bash
# Runs the whole test suite: unit and end-to-end tests of build/, then the
# unit tests, short fuzz runs and the end-to-end tests again under the
# sanitizers in build-asan/ (there any sanitizer report of the runner or a
# plug-in, leaks included, fails its test).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 || status=1
if [ -d build-asan ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 600 -L 'unit|fuzz|e2e' || status=1
fi
exit $status
