#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-15}"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -- -j"$(nproc)"
status=0
shopt -s nullglob
for target in build-fuzz/bin/fuzz_*; do
  corpus="build-fuzz/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$(basename "$target")"
  [ -d "$seeds" ] || seeds=""
  echo "-- $(basename "$target") for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" $seeds >"build-fuzz/$(basename "$target").log" 2>&1; then
    echo "FAILED: $(basename "$target")"; tail -40 "build-fuzz/$(basename "$target").log"; status=1
  fi
done
exit $status
