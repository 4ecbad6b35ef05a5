#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each for a bounded time,
# all at once (each target is one process). A crash, leak, sanitizer report or broken
# invariant in any target fails the run; the input that caused it is kept as
# build-fuzz/findings/<target>-crash-* to reproduce with `build-fuzz/fuzz/fuzz-<target> <file>`.
#   scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
jobs=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -Wno-dev -DXQ_FUZZ=ON -DXQ_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target xq-fuzz

rm -rf build-fuzz/findings build-fuzz/corpus
mkdir -p build-fuzz/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
names=()
while read -r binary seeds; do
  [ -n "$binary" ] || continue
  name=$(basename "$binary")
  name=${name#fuzz-}
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  mkdir -p "build-fuzz/corpus/$name"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$name-" "build-fuzz/corpus/$name" "$seeds" \
    >"build-fuzz/findings/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done <build-fuzz/fuzz-targets.txt

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/findings/${names[$i]}.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz ${names[$i]}: no finding in ${seconds} s (${runs} runs)"
  else
    echo "fuzz ${names[$i]}: FINDING (build-fuzz/findings/${names[$i]}.log)"
    tail -n 40 "build-fuzz/findings/${names[$i]}.log"
    status=1
  fi
done
exit $status
