#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for a bounded time,
# as many side by side as there are processors.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-15}"
parallel="${FUZZ_JOBS:-$(nproc)}"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -- -j"$(nproc)"

# One target: its output goes to build-fuzz/<name>.log.
run_target() {
  local target="$1" name corpus seeds
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  # shellcheck disable=SC2086  # no seed folder: no argument
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" $seeds >"build-fuzz/$name.log" 2>&1
}

status=0
declare -A running=()  # pid -> target name
# Waits for one running target and reports it if it failed.
reap() {
  local pid=""
  if wait -n -p pid "${!running[@]}"; then
    unset "running[$pid]"
    return
  fi
  local name="${running[$pid]}"
  unset "running[$pid]"
  echo "FAILED: $name"
  tail -40 "build-fuzz/$name.log"
  status=1
}

shopt -s nullglob
for target in build-fuzz/bin/fuzz_*; do
  while ((${#running[@]} >= parallel)); do reap; done
  echo "-- $(basename "$target") for ${seconds}s"
  run_target "$target" &
  running[$!]=$(basename "$target")
done
while ((${#running[@]})); do reap; done
exit $status
