#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the engine with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOTH_SANITIZE=ON
ninja -C build
export QUILLMOTH_NO_DIALOGS=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build --output-on-failure -j2 --timeout 300

# Fuzz targets (fuzz/*.cpp): built with clang and libFuzzer. They share one time budget
# (QUILLMOTH_FUZZ_BUDGET seconds in all, at least 10 s a target), so CI time stays bounded as
# targets are added.
fuzz_budget=${QUILLMOTH_FUZZ_BUDGET:-300}
fuzz_count=$(ls fuzz/*.cpp 2>/dev/null | wc -l)
if [ "$fuzz_count" -gt 0 ]; then
  fuzz_seconds=$(( fuzz_budget / fuzz_count ))
  [ "$fuzz_seconds" -ge 10 ] || fuzz_seconds=10
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMOTH_FUZZ=ON -DQUILLMOTH_TESTS=OFF
  ninja -C build-fuzz fuzzers
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    echo "fuzz: $name for ${fuzz_seconds}s"
    ASAN_OPTIONS=detect_leaks=1 "build-fuzz/$name" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
    test "${PIPESTATUS[0]}" -eq 0
  done
fi
