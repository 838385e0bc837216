# A private PulseAudio server for the tests, with no hardware: only null sinks
# at 48 kHz float and remap sources of their monitors. Source this file, then
#   audio_server_start   starts it and exports PULSE_SERVER
#   audio_server_stop    stops it and removes its folder
#
# Devices (sink or source name — description):
#   quorvane_mic_feed       — "Quorvane Mic Feed"      sink the tests play into (mono)
#   quorvane_mic            — "Quorvane Test Microphone" remap source of its monitor;
#                                                      the default source
#   quorvane_cable          — "CABLE Input (VB-Audio Virtual Cable)"  the virtual cable's sink
#   quorvane_cable_output   — "CABLE Output (VB-Audio Virtual Cable)" remap source of its monitor
#   quorvane_headphones     — "Quorvane Headphones"     the default sink
# Monitors are not inputs of the audio host, hence the remap sources.
#
# Works when sourced from a `set -euo pipefail` script: every failure is a
# return status, never an exit.

QUORVANE_AUDIO_SERVER_DIR="${QUORVANE_AUDIO_SERVER_DIR:-}"
QUORVANE_AUDIO_SERVER_PID="${QUORVANE_AUDIO_SERVER_PID:-}"

_audio_server_script() {
  local dir="$1"
  cat <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=quorvane_mic_feed format=float32le rate=48000 channels=1 sink_properties='device.description="Quorvane Mic Feed"'
load-module module-remap-source source_name=quorvane_mic master=quorvane_mic_feed.monitor source_properties='device.description="Quorvane Test Microphone"'
load-module module-null-sink sink_name=quorvane_cable format=float32le rate=48000 channels=2 sink_properties='device.description="CABLE Input (VB-Audio Virtual Cable)"'
load-module module-remap-source source_name=quorvane_cable_output master=quorvane_cable.monitor source_properties='device.description="CABLE Output (VB-Audio Virtual Cable)"'
load-module module-null-sink sink_name=quorvane_headphones format=float32le rate=48000 channels=2 sink_properties='device.description="Quorvane Headphones"'
set-default-sink quorvane_headphones
set-default-source quorvane_mic
EOF
}

audio_server_start() {
  if ! command -v pulseaudio >/dev/null 2>&1 || ! command -v pactl >/dev/null 2>&1; then
    echo "audio-server: pulseaudio and pactl are needed (Debian packages pulseaudio, pulseaudio-utils)" >&2
    return 1
  fi
  if [ -n "$QUORVANE_AUDIO_SERVER_PID" ] && kill -0 "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null; then
    return 0  # already running for this shell
  fi
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-pulse.XXXXXX") || return 1
  mkdir -p "$dir/home/.config/pulse" "$dir/state"
  _audio_server_script "$dir" >"$dir/server.pa"
  # Read from the server's own configuration folder (XDG_CONFIG_HOME below).
  cat >"$dir/home/.config/pulse/daemon.conf" <<EOF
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
  cat >"$dir/client.conf" <<EOF
autospawn = no
EOF
  # The server runs in its own environment: its own home, runtime and state
  # folders, so it never meets a session's server or cookie.
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/home/.config" \
      PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" PULSE_CLIENTCONFIG="$dir/client.conf"
    unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
    exec pulseaudio --daemonize=no --system=no --use-pid-file=no --disallow-module-loading=no \
      --exit-idle-time=-1 --realtime=yes --high-priority=yes --disable-shm=yes -n -F "$dir/server.pa" \
      --log-level=warn --log-target=stderr
  ) >"$dir/server.log" 2>&1 &
  QUORVANE_AUDIO_SERVER_PID=$!
  QUORVANE_AUDIO_SERVER_DIR="$dir"
  export QUORVANE_AUDIO_SERVER_PID QUORVANE_AUDIO_SERVER_DIR

  local tries=0
  until PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ] || ! kill -0 "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null; then
      echo "audio-server: the private PulseAudio did not come up; its log:" >&2
      cat "$dir/server.log" >&2
      audio_server_stop
      return 1
    fi
    sleep 0.1
  done
  # The server's main thread carries every client's data; it runs real-time
  # too where that is permitted (root on CI), so a loaded machine does not
  # make the streams under test underrun. Its sink threads are real-time
  # through its own configuration.
  if command -v chrt >/dev/null 2>&1; then
    chrt -r -p 8 "$QUORVANE_AUDIO_SERVER_PID" >/dev/null 2>&1 || true
  fi
  export PULSE_SERVER="unix:$dir/native"
  # Clients of the tests never autospawn a server of their own.
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  echo "audio-server: private PulseAudio at $PULSE_SERVER (pid $QUORVANE_AUDIO_SERVER_PID)"
}

audio_server_stop() {
  if [ -n "$QUORVANE_AUDIO_SERVER_PID" ]; then
    kill "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null || true
    local tries=0
    while kill -0 "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null && [ "$tries" -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -9 "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null || true
    wait "$QUORVANE_AUDIO_SERVER_PID" 2>/dev/null || true
  fi
  if [ -n "$QUORVANE_AUDIO_SERVER_DIR" ] && [ -d "$QUORVANE_AUDIO_SERVER_DIR" ]; then
    rm -rf "$QUORVANE_AUDIO_SERVER_DIR"
  fi
  if [ "${PULSE_SERVER:-}" = "unix:$QUORVANE_AUDIO_SERVER_DIR/native" ]; then
    unset PULSE_SERVER PULSE_CLIENTCONFIG
  fi
  QUORVANE_AUDIO_SERVER_PID=""
  QUORVANE_AUDIO_SERVER_DIR=""
  return 0
}
