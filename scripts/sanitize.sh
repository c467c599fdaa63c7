#!/bin/sh
# The sanitizer configuration: builds the native tree again under
# AddressSanitizer and UndefinedBehaviorSanitizer in build/asan (its own
# bin folder, with the stub build's programs linked in) and runs its unit
# and integration tests there (not the static checks, label lint). Any
# sanitizer report ends the program and fails its test. The integration
# tests need the stub: `make stub` first.
#
#   scripts/sanitize.sh             (make sanitize builds the stub first)
#   scripts/sanitize.sh -R Decode   further arguments go to ctest
set -eu
cd "$(dirname "$0")/.."
ASAN=build/asan
JOBS=${JOBS:-2}
[ -f build/win32/bin/qsfx-stub.exe ] ||
  { echo "sanitize: build/win32/bin/qsfx-stub.exe is missing; run 'make stub' first" >&2; exit 1; }
cmake -S . -B "$ASAN" -DQSFX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$ASAN" -j "$JOBS" --target qsfx qsfx_tests qsfx_manpage
# Leaks count as findings; UBSan's reports carry a stack.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS UBSAN_OPTIONS
cd "$ASAN"
exec ctest --output-on-failure -L 'unit|integration' -LE lint -j "$JOBS" "$@"
