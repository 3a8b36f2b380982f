#!/usr/bin/env bash
# Installs what building, testing and running the engine need on Debian 12.
# Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsndfile1-dev libvorbis-dev libmpg123-dev libfftw3-dev
  sox libsox-fmt-all vorbis-tools lame mpg123 python3
  libasound2-dev libasound2-plugins jackd2 libjack-jackd2-dev portaudio19-dev
  liblo-dev
  liblo-tools
  python3-mido python3-rtmidi librtmidi-dev libsmf-dev
  espeak-ng
  aubio-tools
  libx11-dev xvfb dpf-plugins-vst zam-plugins lsp-plugins-vst
  libwebsocketpp-dev
  libboost-dev
  chromium
)

missing=()
# qelweb's browser tests run under Node.js with npm; a Node.js from elsewhere is kept.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=280 update -qq || true
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=280 install -y --no-install-recommends "${missing[@]}"
fi
