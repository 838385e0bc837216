#!/usr/bin/env bash
# Mic-to-cable latency of the engine on each audio server and period: starts
# a private server per configuration (tests/support/audio-server.sh), runs
# pulse_round_trip_bench on it (Passthrough and Robot; quiet, loaded and
# stalled) and prints two tables: the figures against the goals, and where
# the delay goes (the server's capture and playback latencies, the engine's
# rings, what lies beyond the engine's own figure, and the cable's remap
# source).
#
#   bench/round_trip.sh [BUILD_DIR] [BENCHMARK_FILTER]
#
# BUILD_DIR defaults to build (built with the benchmarks); the filter to every
# run. QUORVANE_ROUND_TRIP_SECONDS sets a run's length (default 60 s);
# QUORVANE_ROUND_TRIP_SERVERS the configurations, KIND or KIND:PERIOD (frames;
# see audio_server_start), by default
#   pulseaudio pulseaudio:1200 pipewire pipewire:1024 pipewire:2048
# that is: both servers at their own periods, PulseAudio with 25 ms default
# fragments, PipeWire's graph at a fixed 1024 and 2048-frame quantum. Thirty
# runs and five method checks take about 35 minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
filter="${2:-.}"
servers="${QUORVANE_ROUND_TRIP_SERVERS:-pulseaudio pulseaudio:1200 pipewire pipewire:1024 pipewire:2048}"
bench="$build/bin/pulse_round_trip_bench"
[ -x "$bench" ] || { echo "round_trip: $bench is missing: build with the benchmarks first" >&2; exit 1; }

out="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-round-trip.XXXXXX")"
source "$root/tests/support/audio-server.sh"
trap 'audio_server_stop; rm -rf "$out"' EXIT

for config in $servers; do
  kind="${config%%:*}"
  period=""
  [ "$kind" = "$config" ] || period="${config#*:}"
  # A subshell per server: its processes and folder end with it.
  (
    trap audio_server_stop EXIT
    audio_server_start "$kind" "$period" >&2 || exit 1
    echo "round_trip: $config ($(cut -d' ' -f1-3 /proc/loadavg) load)" >&2
    "$bench" --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$out/$config.json" \
      --benchmark_out_format=json >/dev/null 2>"$out/$config.log"
  ) || { echo "round_trip: the runs on $config did not finish; the end of their log:" >&2; tail -n 20 "$out/$config.log" >&2; }
done

python3 - "$out" $servers <<'PYEOF'
import json, math, os, sys

out = sys.argv[1]
def number(value, digits=1):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    if value == -1:
        return "never"
    return f"{value:.{digits}f}" if digits else f"{value:.0f}"

def server_text(config):
    kind, _, period = config.partition(":")
    if kind == "pulseaudio":
        return "PulseAudio" + (f", {round(int(period) / 48)} ms fragments" if period else "")
    return "PipeWire" + (f", quantum {period}" if period else "")

rows = []
breakdown = []
for config in sys.argv[2:]:
    server = server_text(config)
    path = os.path.join(out, f"{config}.json")
    if not os.path.exists(path):
        rows.append((server, "(no results)", "", *[""] * 11))
        continue
    with open(path) as f:
        results = json.load(f)
    for b in results["benchmarks"]:
        name = b["name"].split("/iterations")[0]
        parts = name.split("/")
        if b.get("error_occurred"):
            rows.append((server, "/".join(parts[1:]), "error: " + b.get("error_message", ""), *[""] * 11))
            continue
        if parts[0] == "MethodCheck":
            rows.append((server, "method check", "", number(b["lag_ms_start"], 2), number(b["lag_ms_end"], 2),
                         "", "", "", "", number(b["gaps"], 0), "", "", "", ""))
            continue
        # One block, the capture and the playback periods, and 5 ms.
        ceiling = 10.0 + (b["capture_fragment_ms"] + b["request_ms"]) + 5.0
        rows.append((server, parts[1], parts[2], number(b["lag_ms_start"]), number(b["lag_ms_end"]),
                     number(ceiling), f'{number(b["steady_ran_dry"], 0)}/{number(b["steady_silent_ms"], 0)}',
                     number(b["steady_server_underruns"], 0), number(b["steady_dropped_ms"], 0),
                     number(b["gaps"], 0), number(b["server_gaps"], 0),
                     f'{number(b.get("first_back_ms"), 0)}/{number(b.get("recovery_ms"), 0)}',
                     f'{number(b["capture_fragment_ms"])}/{number(b["request_ms"])}',
                     f'{number(b.get("load_before"))}/{number(b.get("load_after"))}'))
        if "engine_latency_ms" in b:
            breakdown.append((server, "/".join(parts[1:]), number(b["lag_ms"]), number(b["monitor_lag_ms"]),
                              number(b["lag_ms"] - b["monitor_lag_ms"]),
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

header = ("server", "transform", "condition", "first 5 s ms", "last 5 s ms", "ceiling ms", "ran dry/silent ms",
          "server underruns", "dropped ms", "gaps ours", "gaps server's", "stall: first back/stays back ms",
          "period in/out ms", "load before/after")
table(header, rows)
if breakdown:
    print()
    table(("server", "run", "lag ms", "to the monitor ms", "remap source ms", "server capture ms", "rings ms",
           "server playback ms", "engine's figure ms", "beyond it ms", "fragment/request/prebuf/tlength ms"), breakdown)
PYEOF
