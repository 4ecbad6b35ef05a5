#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#   build/       the normal build: SDK, application, MCP library, benchmarks, all tests; the web
#                build with its Vitest tables and type check, and the real program under Xvfb
#                (frontend/ui-tests)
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
# The page is the same in both trees: the sanitized tree embeds the normal tree's web build.
configure build-asan -DXQ_SANITIZE=ON -DXQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
  -DXQ_WEB_FROM="$PWD/build/frontend"
cmake --build build-asan -j "$jobs"

status=0
failed=() failed_dirs=()
# Runs one ctest and remembers which tests failed, so that the end of the log names them even
# when the failures scrolled far above it.
run_tests() { # dir, parallel jobs
  ctest --test-dir "$1" -j "$2" --output-on-failure --timeout 300 && return 0
  status=1 failed_dirs+=("$1")
  local log="$1/Testing/Temporary/LastTestsFailed.log"
  if [[ -f $log ]]; then
    while IFS= read -r line; do failed+=("$1: ${line#*:}"); done < "$log"
  else
    failed+=("$1: ctest failed before running its tests")
  fi
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests (build) =="
run_tests build "$jobs"
echo "== tests under sanitizers (build-asan) =="
# Half as many at once: every sanitized test is slow and many start threads of their own, and
# the tests that watch timing (channel renewals, stream limits) must not starve.
run_tests build-asan "$(( (jobs + 1) / 2 ))"
echo "== fuzzing (build-fuzz) =="
./scripts/fuzz.sh 20 || { status=1; failed+=("build-fuzz: a fuzz target found a fault (see above)"); }
if (( ${#failed[@]} )); then
  # Once more, alone, so that the end of the log shows whether a failure holds and what it said.
  for dir in "${failed_dirs[@]}"; do
    # What each failure printed the first time, among the other tests: a failure that holds only
    # under load shows its reason here and nowhere near the end of the log otherwise.
    failed_list="$dir/Testing/Temporary/LastTestsFailed.log"
    if [[ -f $failed_list ]]; then
      echo "== failed tests of $dir, what they printed in the full run =="
      while IFS= read -r line; do
        name=${line#*:}
        echo "-- $name"
        awk -v name="$name" '
          $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == name { inside = 1; next }
          inside && $0 ~ "^<end of output>" { inside = 0 }
          inside { print }
        ' "$dir/Testing/Temporary/LastTest.log" | tail -n 60 || true
      done < "$failed_list"
    fi
    echo "== failed tests of $dir, run again one at a time =="
    ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 300 2>&1 | tail -n 60 || true
  done
  echo "== failed =="
  printf '  %s\n' "${failed[@]}"
fi
exit $status
