#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (widgets offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/build-env.sh
preset=${SORVEL_TEST_PRESET:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j2 --timeout 900
