#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: installs only what is missing. Run as root or with sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libkissfft-dev
  libwebrtc-audio-processing-dev libsamplerate0-dev libpulse-dev libpipewire-0.3-dev libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # benchmarks compare against these
  librubberband-dev libsoundtouch-dev
  # fuzzing
  clang-19 libclang-rt-19-dev
  # the code's form (scripts/lint.sh)
  clang-format-19 clang-tidy-19
  # tests
  pulseaudio pulseaudio-utils sox espeak-ng xvfb xauth webkit2gtk-driver python3 chromium
  # Mesa's software GL, which a machine without a GPU paints with (a Recommends
  # only, so --no-install-recommends leaves it out)
  libgl1-mesa-dri
  minisign xdotool gnome-keyring
  # tests on the second audio server (tests/support/audio-server.sh)
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
)

# Node.js 20 and npm come with the machine; install Debian's only where absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

  # PulseAudio and pipewire-pulse both install user units for the session's
  # sound server. The tests start private ones and need only the programs, so
  # the one installed here leaves the session to whichever was there before
  # (PulseAudio on a machine that had neither).
  newly() { [[ " ${missing[*]} " == *" $1 "* ]]; }
  if command -v systemctl >/dev/null 2>&1; then
    if newly pipewire-pulse; then
      $SUDO systemctl --global disable pipewire-pulse.socket pipewire-pulse.service >/dev/null 2>&1 || true
    elif newly pulseaudio; then
      $SUDO systemctl --global disable pulseaudio.socket pulseaudio.service >/dev/null 2>&1 || true
    fi
  fi
fi
