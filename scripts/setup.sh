#!/usr/bin/env bash
# Installs what this project needs from Debian packages, and nothing when all is there.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config clang-format
  libgtest-dev libbenchmark-dev
  libboost-dev librapidxml-dev libkissfft-dev
  libsndfile1-dev
  libcairo2-dev libx11-dev libxtst-dev fonts-dejavu-core
  xvfb xdotool
  dpf-plugins-vst espeak-ng sox
  lv2-dev lilv-utils liblilv-dev sordi lv2file
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A comma-decimal locale for the locale tests (GTK hosts set LC_NUMERIC from the user's locale).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || echo "setup: could not generate de_DE.UTF-8; locale tests will skip" >&2
fi
