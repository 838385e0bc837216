#!/usr/bin/env bash
# Mic-to-cable latency of the engine on both audio servers: starts a private
# PulseAudio, then a private PipeWire (tests/support/audio-server.sh), runs
# pulse_round_trip_bench on each (Passthrough and Robot; quiet, loaded and
# stalled) and prints two tables: the figures against the goals, and where
# the delay goes (the server's capture and playback latencies, the engine's
# rings, and what lies beyond the engine's own figure).
#
#   bench/round_trip.sh [BUILD_DIR] [BENCHMARK_FILTER]
#
# BUILD_DIR defaults to build (built with the benchmarks); the filter to every
# run. QUORVANE_ROUND_TRIP_SECONDS sets a run's length (default 60 s): twelve
# runs and two method checks take about 15 minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
filter="${2:-.}"
bench="$build/bin/pulse_round_trip_bench"
[ -x "$bench" ] || { echo "round_trip: $bench is missing: build with the benchmarks first" >&2; exit 1; }

out="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-round-trip.XXXXXX")"
source "$root/tests/support/audio-server.sh"
trap 'audio_server_stop; rm -rf "$out"' EXIT

for server in pulseaudio pipewire; do
  # A subshell per server: its processes and folder end with it.
  (
    trap audio_server_stop EXIT
    audio_server_start "$server" >&2 || exit 1
    echo "round_trip: $server ($(cut -d' ' -f1-3 /proc/loadavg) load)" >&2
    "$bench" --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$out/$server.json" \
      --benchmark_out_format=json >/dev/null 2>"$out/$server.log"
  ) || { echo "round_trip: the runs on $server did not finish; the end of their log:" >&2; tail -n 20 "$out/$server.log" >&2; }
done

python3 - "$out" <<'EOF'
import json, math, os, sys

out = sys.argv[1]
def number(value, digits=1):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    if value == -1:
        return "never"
    return f"{value:.{digits}f}" if digits else f"{value:.0f}"

rows = []
breakdown = []
for server in ("pulseaudio", "pipewire"):
    path = os.path.join(out, f"{server}.json")
    if not os.path.exists(path):
        rows.append((server, "(no results)", "", *[""] * 9))
        continue
    with open(path) as f:
        results = json.load(f)
    for b in results["benchmarks"]:
        name = b["name"].split("/iterations")[0]
        parts = name.split("/")
        if b.get("error_occurred"):
            rows.append((server, "/".join(parts[1:]), "error: " + b.get("error_message", ""), *[""] * 9))
            continue
        if parts[0] == "MethodCheck":
            rows.append((server, "method check", "", number(b["lag_ms_start"], 2), number(b["lag_ms_end"], 2),
                         "", number(b["gaps"], 0), "", "", "", "", ""))
            continue
        rows.append((server, parts[1], parts[2], number(b["lag_ms_start"]), number(b["lag_ms_end"]),
                     number(b["underruns"], 0), number(b["gaps"], 0), number(b["skips"], 0),
                     number(b["server_gaps"], 0), f'{number(b.get("first_back_ms"), 0)}/{number(b.get("recovery_ms"), 0)}',
                     f'{number(b["capture_fragment_ms"])}/{number(b["playback_target_ms"])}',
                     f'{number(b.get("load_before"))}/{number(b.get("load_after"))}'))
        if "engine_latency_ms" in b:
            breakdown.append((server, "/".join(parts[1:]), number(b["lag_ms"]),
                          number(b["capture_server_ms"]), number(b["rings_ms"]), number(b["playback_server_ms"]),
                          number(b["engine_latency_ms"]), number(b["beyond_engine_ms"]),
                          f'{number(b["capture_fragment_ms"])}/{number(b["request_ms"])}/'
                          f'{number(b["prebuffer_ms"])}/{number(b["playback_target_ms"])}'))

def table(header, rows):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))

header = ("server", "transform", "condition", "first 5 s ms", "last 5 s ms", "underruns", "gaps",
          "skips", "server gaps", "stall: first back/stays back ms", "fragment/target ms", "load before/after")
table(header, rows)
if breakdown:
    print()
    table(("server", "run", "lag ms", "server capture ms", "rings ms", "server playback ms", "engine's figure ms",
           "beyond it ms", "fragment/request/prebuf/tlength ms"), breakdown)
EOF
