#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and render.
# Idempotent: does nothing when all packages are present.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libopus-dev libvorbis-dev libspeex-dev libcodec2-dev libmp3lame-dev libmpg123-dev
    libavcodec-dev libsbc-dev libfreeaptx-dev liblc3-dev libopencore-amrnb-dev libopencore-amrwb-dev
    libvo-amrwbenc-dev libgsm1-dev libspandsp-dev
    libflac-dev fonts-dejavu-core
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth
    chromium
    espeak-ng
)

# The listening page's browser test runs under node with npm's puppeteer-core. A machine that
# already has node and npm (say from another node build, which conflicts with Debian's npm
# package) keeps them; anywhere else they come from Debian.
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
