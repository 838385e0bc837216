# A private audio server for the tests, with no hardware: only null sinks at
# 48 kHz float and remap sources of their monitors. Two kinds, both reached
# through libpulse:
#   pulseaudio   PulseAudio itself
#   pipewire     PipeWire with WirePlumber and pipewire-pulse, on a private
#                session bus
# Source this file, then
#   audio_server_start [KIND [PERIOD]]
#                              starts one (KIND defaults to $QUORVANE_AUDIO_SERVER,
#                              else pulseaudio) and exports PULSE_SERVER; PERIOD, in
#                              frames at 48 kHz, makes it run longer periods than
#                              its clients ask for, as many desktops do: PipeWire's
#                              graph at that fixed quantum (default.clock.quantum
#                              and min-quantum), PulseAudio's default fragments that
#                              long (default-fragment-size-msec, in whole ms)
#   audio_server_stop          stops it and removes its folder
# QUORVANE_AUDIO_SERVER_CONFIG_HOME, when set, is the server's configuration
# folder (XDG_CONFIG_HOME) instead of one in its own folder: a test's "home",
# so that the server reads what was written there for the user.
# One server per shell; a subshell may start the other kind for itself (its
# processes end with that subshell even when it never calls audio_server_stop).
#
# Devices (sink or source name — description):
#   quorvane_mic_feed       — "Quorvane Mic Feed"      sink the tests play into (mono)
#   quorvane_mic            — "Quorvane Test Microphone" mono remap source of its monitor;
#                                                      the default source
#   quorvane_cable          — "CABLE Input (VB-Audio Virtual Cable)"  the virtual cable's sink
#   quorvane_cable_output   — "CABLE Output (VB-Audio Virtual Cable)" remap source of its monitor
#   quorvane_headphones     — "Quorvane Headphones"     the default sink
# Monitors are not inputs of the audio host, hence the remap sources.
#
# Every file a server writes (sockets, state, logs, cookies) stays in its one
# folder under ${TMPDIR:-/tmp}. Works when sourced from a `set -euo pipefail`
# script: every failure is a return status, never an exit.

QUORVANE_AUDIO_SERVER_KIND="${QUORVANE_AUDIO_SERVER_KIND:-}"
QUORVANE_AUDIO_SERVER_PERIOD="${QUORVANE_AUDIO_SERVER_PERIOD:-}"  # frames; empty: the server's own
QUORVANE_AUDIO_SERVER_DIR="${QUORVANE_AUDIO_SERVER_DIR:-}"
QUORVANE_AUDIO_SERVER_PID="${QUORVANE_AUDIO_SERVER_PID:-}"    # the process that serves the pulse protocol
QUORVANE_AUDIO_SERVER_PIDS="${QUORVANE_AUDIO_SERVER_PIDS:-}"  # every process started, in start order
QUORVANE_AUDIO_SERVER_OWNER="${QUORVANE_AUDIO_SERVER_OWNER:-}" # the shell that started them

# One module per line: its name, then its arguments as the server parses them.
# The microphone's remap source asks for one channel: PipeWire otherwise gives
# a remap source two, whatever its master has.
_audio_server_modules() {
  cat <<'EOF'
module-null-sink sink_name=quorvane_mic_feed format=float32le rate=48000 channels=1 sink_properties='device.description="Quorvane Mic Feed"'
module-remap-source source_name=quorvane_mic master=quorvane_mic_feed.monitor channels=1 channel_map=mono source_properties='device.description="Quorvane Test Microphone"'
module-null-sink sink_name=quorvane_cable format=float32le rate=48000 channels=2 sink_properties='device.description="CABLE Input (VB-Audio Virtual Cable)"'
module-remap-source source_name=quorvane_cable_output master=quorvane_cable.monitor source_properties='device.description="CABLE Output (VB-Audio Virtual Cable)"'
module-null-sink sink_name=quorvane_headphones format=float32le rate=48000 channels=2 sink_properties='device.description="Quorvane Headphones"'
EOF
}

_audio_server_track() {  # PID: remember a started process
  QUORVANE_AUDIO_SERVER_PIDS="${QUORVANE_AUDIO_SERVER_PIDS:+$QUORVANE_AUDIO_SERVER_PIDS }$1"
}

# Starts a program in the background in the server's own environment: its own
# home, configuration, state and runtime folders, so it never meets a
# session's server, bus or cookie. It gets SIGTERM when the shell that started
# it ends, so nothing outlives a test run that dies before its clean-up.
_audio_server_spawn() {  # DIR LOG PROGRAM [ARGS...]
  local dir="$1" log="$2"
  shift 2
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$_audio_server_config" XDG_STATE_HOME="$dir/state" \
      XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_COOKIE="$dir/cookie"
    unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY
    if [ -S "$dir/bus" ]; then export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"; else unset DBUS_SESSION_BUS_ADDRESS; fi
    exec setpriv --pdeathsig TERM -- "$@"
  ) >"$log" 2>&1 &
  _audio_server_track $!
}

_audio_server_wait() {  # WHAT TEST...: polls the test for up to 10 s while the processes live
  local what="$1" tries=0 pid
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    for pid in $QUORVANE_AUDIO_SERVER_PIDS; do
      kill -0 "$pid" 2>/dev/null || { echo "audio-server: a server process ended before $what" >&2; return 1; }
    done
    [ "$tries" -lt 100 ] || { echo "audio-server: no $what after 10 s" >&2; return 1; }
    sleep 0.1
  done
}

_audio_server_pactl() { PULSE_SERVER="unix:$1" PULSE_CLIENTCONFIG="$QUORVANE_AUDIO_SERVER_DIR/client.conf" \
  PULSE_COOKIE="$QUORVANE_AUDIO_SERVER_DIR/cookie" HOME="$QUORVANE_AUDIO_SERVER_DIR/home" pactl "${@:2}"; }

_audio_server_start_pulseaudio() {
  local dir="$1" period="$2"
  mkdir -p "$_audio_server_config/pulse"
  {
    echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1"
    _audio_server_modules | sed 's/^/load-module /'
    echo "set-default-sink quorvane_headphones"
    echo "set-default-source quorvane_mic"
  } >"$dir/server.pa"
  # Read from the server's own configuration folder (XDG_CONFIG_HOME).
  cat >"$_audio_server_config/pulse/daemon.conf" <<EOF
exit-idle-time = -1
flat-volumes = no
default-sample-format = float32le
default-sample-rate = 48000
alternate-sample-rate = 48000
avoid-resampling = yes
realtime-scheduling = yes
realtime-priority = 9
high-priority = yes
log-target = stderr
EOF
  if [ -n "$period" ]; then
    echo "default-fragment-size-msec = $(((period + 47) / 48))" >>"$_audio_server_config/pulse/daemon.conf"
  fi
  _audio_server_spawn "$dir" "$dir/server.log" env PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" \
    pulseaudio --daemonize=no --system=no --use-pid-file=no \
    --disallow-module-loading=no --exit-idle-time=-1 --realtime=yes --high-priority=yes --disable-shm=yes -n \
    -F "$dir/server.pa" --log-level=warn --log-target=stderr
  QUORVANE_AUDIO_SERVER_PID="${QUORVANE_AUDIO_SERVER_PIDS##* }"
  _audio_server_wait "answer from PulseAudio" _audio_server_pactl "$dir/native" info || return 1
  # The server's main thread carries every client's data; it runs real-time
  # too where that is permitted (root on CI), so a loaded machine does not
  # make the streams under test underrun. Its sink threads are real-time
  # through its own configuration.
  if command -v chrt >/dev/null 2>&1; then
    chrt -r -p 8 "$QUORVANE_AUDIO_SERVER_PID" >/dev/null 2>&1 || true
  fi
  _audio_server_address="unix:$dir/native"
}

_audio_server_defaults_are_ours() {  # SOCKET
  local info
  info=$(_audio_server_pactl "$1" info) || return 1
  grep -qx 'Default Sink: quorvane_headphones' <<<"$info" && grep -qx 'Default Source: quorvane_mic' <<<"$info"
}

_audio_server_start_pipewire() {
  local dir="$1" period="$2"
  # No device monitors: the machine's own cards, cameras and Bluetooth stay
  # out of the tests (and a CI machine has none).
  mkdir -p "$_audio_server_config/wireplumber/main.lua.d" "$_audio_server_config/wireplumber/bluetooth.lua.d" \
    "$dir/data" "$dir/cache"
  cat >"$_audio_server_config/wireplumber/main.lua.d/51-quorvane-headless.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
  cat >"$_audio_server_config/wireplumber/bluetooth.lua.d/51-quorvane-headless.lua" <<'EOF'
bluez_monitor.enabled = false
EOF
  # A drop-in of the server's own configuration folder: the graph runs no
  # shorter quantum than this, whatever its clients ask for.
  if [ -n "$period" ]; then
    mkdir -p "$_audio_server_config/pipewire/pipewire.conf.d"
    cat >"$_audio_server_config/pipewire/pipewire.conf.d/51-quorvane-quantum.conf" <<EOF
context.properties = {
    default.clock.quantum = $period
    default.clock.min-quantum = $period
    default.clock.max-quantum = $((period > 2048 ? period : 2048))
}
EOF
  fi
  # A session bus of its own, without service activation, so the bus never
  # starts a program that would escape this folder.
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  _audio_server_spawn "$dir" "$dir/dbus.log" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
    --nosyslog
  _audio_server_wait "session bus" test -S "$dir/bus" || return 1
  _audio_server_spawn "$dir" "$dir/pipewire.log" pipewire
  _audio_server_wait "PipeWire socket" test -S "$dir/pipewire-0" || return 1
  _audio_server_spawn "$dir" "$dir/wireplumber.log" wireplumber
  _audio_server_spawn "$dir" "$dir/pipewire-pulse.log" pipewire-pulse
  QUORVANE_AUDIO_SERVER_PID="${QUORVANE_AUDIO_SERVER_PIDS##* }"
  local socket="$dir/pulse/native"
  _audio_server_wait "answer from pipewire-pulse" _audio_server_pactl "$socket" info || return 1
  local module arguments
  while read -r module arguments; do
    _audio_server_pactl "$socket" load-module "$module" "$arguments" >/dev/null || {
      echo "audio-server: pipewire-pulse refused $module $arguments" >&2
      return 1
    }
  done < <(_audio_server_modules)
  # The defaults are WirePlumber's to apply: once they read back, the session
  # manager is up and links streams.
  _audio_server_pactl "$socket" set-default-sink quorvane_headphones &&
    _audio_server_pactl "$socket" set-default-source quorvane_mic || return 1
  _audio_server_wait "default devices from WirePlumber" _audio_server_defaults_are_ours "$socket" || return 1
  _audio_server_address="unix:$socket"
}

audio_server_start() {
  local kind="${1:-${QUORVANE_AUDIO_SERVER:-pulseaudio}}" period="${2:-}"
  local needed
  case "$kind" in
    pulseaudio) needed="pulseaudio pactl setpriv" ;;
    pipewire) needed="pipewire wireplumber pipewire-pulse dbus-daemon pactl setpriv" ;;
    *) echo "audio-server: unknown kind '$kind' (pulseaudio or pipewire)" >&2; return 1 ;;
  esac
  case "$period" in
    '') ;;
    *[!0-9]* | 0*) echo "audio-server: the period is a number of frames, not '$period'" >&2; return 1 ;;
  esac
  local program
  for program in $needed; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "audio-server: $program is needed (scripts/install-deps.sh installs it)" >&2
      return 1
    fi
  done
  if [ "$QUORVANE_AUDIO_SERVER_OWNER" = "$BASHPID" ] && kill -0 "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null; then
    # already running for this shell
    [ "$QUORVANE_AUDIO_SERVER_KIND" = "$kind" ] && [ "$QUORVANE_AUDIO_SERVER_PERIOD" = "$period" ] && return 0
    echo "audio-server: a private $QUORVANE_AUDIO_SERVER_KIND${QUORVANE_AUDIO_SERVER_PERIOD:+ (period $QUORVANE_AUDIO_SERVER_PERIOD frames)} already runs in this shell" >&2
    return 1
  fi
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-$kind.XXXXXX") || return 1
  mkdir -p "$dir/home" "$dir/config" "$dir/state"
  _audio_server_config="${QUORVANE_AUDIO_SERVER_CONFIG_HOME:-$dir/config}"
  # Clients of the tests never autospawn a server of their own.
  echo "autospawn = no" >"$dir/client.conf"
  QUORVANE_AUDIO_SERVER_KIND="$kind"
  QUORVANE_AUDIO_SERVER_PERIOD="$period"
  QUORVANE_AUDIO_SERVER_DIR="$dir"
  QUORVANE_AUDIO_SERVER_PIDS=""
  QUORVANE_AUDIO_SERVER_PID=""
  QUORVANE_AUDIO_SERVER_OWNER="$BASHPID"
  # Started from this shell itself (never a subshell), so that the processes
  # are this shell's children and end with it.
  _audio_server_address=""
  if ! "_audio_server_start_$kind" "$dir" "$period"; then
    echo "audio-server: the private $kind did not come up; its logs:" >&2
    tail -n 40 "$dir"/*.log >&2 2>/dev/null
    audio_server_stop
    return 1
  fi
  export QUORVANE_AUDIO_SERVER_KIND QUORVANE_AUDIO_SERVER_PERIOD QUORVANE_AUDIO_SERVER_DIR QUORVANE_AUDIO_SERVER_PID QUORVANE_AUDIO_SERVER_PIDS \
    QUORVANE_AUDIO_SERVER_OWNER
  export PULSE_SERVER="$_audio_server_address"
  export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_COOKIE="$dir/cookie"
  # The engine's streams on PipeWire are PipeWire's own: they reach it at its
  # socket, as a desktop session's do at the runtime folder's.
  if [ "$kind" = pipewire ]; then export PIPEWIRE_REMOTE="$dir/pipewire-0"; else unset PIPEWIRE_REMOTE; fi
  echo "audio-server: private $kind${period:+ (period $period frames)} at $PULSE_SERVER (pids $QUORVANE_AUDIO_SERVER_PIDS)"
}

audio_server_stop() {
  # A subshell leaves its parent's server alone.
  [ "$QUORVANE_AUDIO_SERVER_OWNER" = "$BASHPID" ] || return 0
  # Last started, first stopped: the pulse server before the session manager,
  # PipeWire and the bus under them.
  local pid pids="" tries
  for pid in $QUORVANE_AUDIO_SERVER_PIDS; do pids="$pid $pids"; done
  for pid in $pids; do
    kill "$pid" 2>/dev/null || continue
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$QUORVANE_AUDIO_SERVER_DIR" ] && [ -d "$QUORVANE_AUDIO_SERVER_DIR" ]; then
    rm -rf "$QUORVANE_AUDIO_SERVER_DIR"
  fi
  if [ -n "$QUORVANE_AUDIO_SERVER_DIR" ] && [ "${PULSE_CLIENTCONFIG:-}" = "$QUORVANE_AUDIO_SERVER_DIR/client.conf" ]; then
    unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE PIPEWIRE_REMOTE
  fi
  QUORVANE_AUDIO_SERVER_KIND=""
  QUORVANE_AUDIO_SERVER_PERIOD=""
  QUORVANE_AUDIO_SERVER_PID=""
  QUORVANE_AUDIO_SERVER_PIDS=""
  QUORVANE_AUDIO_SERVER_DIR=""
  QUORVANE_AUDIO_SERVER_OWNER=""
  return 0
}
