#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#   build/       the normal build: SDK, application, MCP library, benchmarks, all tests
#   build-asan/  everything but the benchmarks again under AddressSanitizer and UBSan: the
#                SDK is RAII over C memory, and leaks and double frees are its typical faults.
#                Its libraries are shared: sanitized code is large, and thirty test executables
#                would each carry their own copy of it
#   build-fuzz/  the libFuzzer targets of the parsers that take outside input, with clang,
#                each run for 20 s at once (scripts/fuzz.sh); a finding fails the run
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

configure build
cmake --build build -j "$jobs"
configure build-asan -DXQ_SANITIZE=ON -DXQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON
cmake --build build-asan -j "$jobs"

status=0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests (build) =="
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 || status=1
echo "== tests under sanitizers (build-asan) =="
# Half as many at once: every sanitized test is slow and many start threads of their own, and
# the tests that watch timing (channel renewals, stream limits) must not starve.
ctest --test-dir build-asan -j "$(( (jobs + 1) / 2 ))" --output-on-failure --timeout 300 || status=1
echo "== fuzzing (build-fuzz) =="
./scripts/fuzz.sh 20 || status=1
exit $status
