#!/usr/bin/env bash
# Installs the Debian 12 packages Sorvel needs to build, test and run, when any is missing.
# Idempotent: with everything present it only checks.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache lld
  clang
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-svg-dev qt6-translations-l10n libqt6svg6
  qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-0
  libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql-15 libpoppler-cpp-dev libpoppler-private-dev poppler-utils libsodium-dev
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-por fonts-urw-base35
  nlohmann-json3-dev libsimdjson-dev libpugixml-dev
  fonts-inter fonts-material-design-icons-iconfont libxkbcommon-dev
  sqlite3 curl nginx-light openssl xvfb xauth dbus gnome-keyring libsecret-tools
  pandoc weasyprint citation-style-language-styles citation-style-language-locales python3-docx
  bibutils libcatmandu-ris-perl
  libicu-dev libcurl4-openssl-dev libexttextcat-dev apertium apertium-eng-spa apertium-es-pt
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
