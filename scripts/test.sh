#!/usr/bin/env bash
# The README's second command: installs what is missing, builds, checks the
# code's form (scripts/lint.sh), runs every test (unit, integration, e2e) on a
# private PulseAudio, the tests that use the audio server once more on a
# private PipeWire, the stream and engine tests on a PipeWire whose graph runs
# 1024-frame periods (and the engine's own at 2048), then the unit and
# integration tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# the thread tests under ThreadSanitizer, and the fuzz targets for a bounded
# time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
[ -x scripts/build-frontend.sh ] && scripts/build-frontend.sh

jobs=$(nproc)
status=0
# Processor seconds (user + system) of this script's finished children: what a
# phase costs whatever else the machine runs at the same time.
times_file=$(mktemp)
read_cpu() {  # sets cpu; `times` runs in this shell, as a subshell would see no children
  times >"$times_file"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$times_file")
}
read_cpu
phase_start=$SECONDS
phase_cpu=$cpu
phase() {  # prints how long the previous phase took, then the next one's name
  read_cpu
  echo "   (took $((SECONDS - phase_start)) s, $((cpu - phase_cpu)) s of processor time, load $(cut -d' ' -f1 /proc/loadavg))"
  phase_start=$SECONDS
  phase_cpu=$cpu
  echo "== $*"
}

# The private PulseAudio lives for the whole run; the servers end with it
# whatever way it ends.
source tests/support/audio-server.sh
failures_file=$(mktemp)
trap 'audio_server_stop; rm -f "$times_file" "$failures_file"' EXIT
audio_server_start pulseaudio || echo "note: no private audio server"

# What each failed test printed where it went wrong, kept after every test
# phase (the next phase's ctest rewrites the log) and shown again at the end,
# where a reader of a long run's tail finds it.
keep_failures() {  # PHASE TREE
  local failed="$2/Testing/Temporary/LastTestsFailed.log" log="$2/Testing/Temporary/LastTest.log" name output
  [ -s "$failed" ] && [ -f "$log" ] || return 0
  while IFS=: read -r _ name; do
    echo "-- $1: $name"
    output=$(awk -v name="$name" '$0 ~ "^[0-9]+/[0-9]+ Testing: " && $3 == name { on = 1; next }
                                  on && /^<end of output>/ { exit } on' "$log")
    # The assertions and what the sanitizers said, else how the output ended.
    local found='Failure|exception|Sanitizer|runtime error'
    if grep -qE "$found" <<<"$output"; then grep -E -A8 "$found" <<<"$output" | head -n 60; else tail -n 20 <<<"$output"; fi
  done <"$failed" >>"$failures_file"
}

phase "build (RelWithDebInfo)"
scripts/build.sh build
phase "code form (scripts/lint.sh)"
# The layout of every file, and clang-tidy on the C++ files changed from main.
scripts/lint.sh || status=1
phase "tests"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300) || { status=1; keep_failures tests build; }

phase "audio-server tests on PipeWire"
# A subshell with a server of its own; its processes and folder go with it.
# Half as many tests run at once as in the other phases: PipeWire's pulse
# server serves every stream's requests from one thread that is not
# real-time.
(
  trap audio_server_stop EXIT
  audio_server_start pipewire || exit 1
  cd build && ctest --output-on-failure -j"$(((jobs + 1) / 2))" --timeout 300 -L audio_server
) || { status=1; keep_failures "audio-server tests on PipeWire" build; }

phase "stream and engine tests on PipeWire at 1024 and 2048 frames"
# Many desktops raise the graph's minimum quantum: the streams report the
# period it really runs, and the engine's rings and fill target follow it.
for period in 1024 2048; do
  tests='^(PulseHostTest|EnginePulseTest)\.'
  [ "$period" = 2048 ] && tests='^(PulseHostTest\.OnPipeWire|EnginePulseTest\.TheVoiceComesThroughWhole)'
  (
    trap audio_server_stop EXIT
    audio_server_start pipewire "$period" || exit 1
    cd build && ctest --output-on-failure -j"$(((jobs + 1) / 2))" --timeout 300 -L audio_server -R "$tests"
  ) || { status=1; keep_failures "PipeWire at $period frames" build; }
done

phase "build (ASan + UBSan)"
scripts/build.sh build-asan -DQUORVANE_SANITIZE=ON -DQUORVANE_BUILD_APP=OFF -DQUORVANE_BUILD_BENCH=OFF
phase "tests under ASan + UBSan"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$jobs" --timeout 300 -L 'unit|integration') || { status=1; keep_failures ASan+UBSan build-asan; }

phase "build (TSan)"
scripts/build.sh build-tsan -DQUORVANE_TSAN=ON -DQUORVANE_BUILD_APP=OFF -DQUORVANE_BUILD_BENCH=OFF
phase "threaded tests under TSan"
# Without PULSE_SERVER the real-server tests skip themselves: libpulse is not
# built with ThreadSanitizer, which then misreads the locking inside it.
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 env -u PULSE_SERVER \
  ctest --output-on-failure -j"$jobs" --timeout 300 -L 'unit|integration') || { status=1; keep_failures TSan build-tsan; }

if [ -x scripts/fuzz.sh ]; then
  phase "fuzz"
  scripts/fuzz.sh || status=1
fi

phase "done in $SECONDS s"
if [ -s "$failures_file" ]; then
  echo "== where the failed tests went wrong"
  cat "$failures_file"
fi
exit $status
