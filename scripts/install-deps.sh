#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent and quiet:
# a machine that already has everything only pays for one dpkg query.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libp11-dev softhsm2 opensc
  libxml2-dev libxml2-utils libxmlsec1-dev xmlsec1
  libcurl4-openssl-dev libcpp-httplib-dev
  zlib1g-dev libzip-dev libpcre2-dev nlohmann-json3-dev
  libcairo2-dev libpango1.0-dev libqrencode-dev libcups2-dev libjpeg-dev libpng-dev
  poppler-utils zbar-tools python3 python3-aiosmtpd cups
  postgresql-15 libpq-dev
  fonts-dejavu-core fonts-liberation2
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: run this script as root (or install sudo) once, then run again as this user" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
