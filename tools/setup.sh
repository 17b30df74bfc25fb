#!/usr/bin/env bash
# Fresh Debian 12 machine: install every dependency, fetch the fonts, configure and build in Release.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

sudo_if_needed apt-get update
sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    juce-modules-source build-essential g++ cmake ninja-build pkg-config git patch \
    libgtest-dev libbenchmark-dev \
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev \
    libxext-dev libxcomposite-dev libasound2-dev libcurl4-openssl-dev \
    libexpat1-dev nlohmann-json3-dev \
    xvfb xauth espeak-ng sox python3 ca-certificates

# npm fetches the fonts; a machine with its own Node.js keeps it.
if ! command -v npm > /dev/null; then
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nodejs npm
fi

if [ -x tools/fetch-fonts.sh ]; then
    tools/fetch-fonts.sh
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
