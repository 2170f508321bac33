#!/usr/bin/env bash
# Installs every Debian package VEL needs to build, run and test. Safe to run again:
# when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libjpeg-dev libssl-dev nlohmann-json3-dev
  fonts-ipafont-gothic
  zip unzip p7zip-full zstd python3
  libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth openbox
  desktop-file-utils shared-mime-info
  xdg-utils libfile-mimeinfo-perl
  x11-utils xdotool librsvg2-bin
  dpkg-dev fakeroot file lintian appstream
  bash-completion
)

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
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
