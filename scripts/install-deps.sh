#!/usr/bin/env bash
# Installs the Debian packages VEL needs: with no argument what building and running VEL needs,
# with --test also every tool the tests use. Safe to run again: when everything is present it
# only checks and returns. Needs Debian 12 or later; uses sudo when not run as root.
set -euo pipefail

# Building VEL and running it on a desktop.
build_run=(
  build-essential cmake
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qt6-svg-dev
  zlib1g-dev libjpeg-dev libssl-dev nlohmann-json3-dev
  librsvg2-bin
  fonts-ipafont-gothic
)

# What the tests, benchmarks and fuzz targets use beside VEL: the independent ZIP peers, the
# virtual display and its tools, the desktop's validators and the packaging tools.
test_tools=(
  zip unzip p7zip-full python3
  libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth openbox
  desktop-file-utils shared-mime-info
  xdg-utils libfile-mimeinfo-perl
  x11-utils xdotool
  dpkg-dev fakeroot file lintian appstream
  bash-completion
)

packages=("${build_run[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${test_tools[@]}") ;;
  *)
    echo "usage: $0 [--test]" >&2
    exit 2
    ;;
esac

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
