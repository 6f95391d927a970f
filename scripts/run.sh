#!/usr/bin/env bash
# Installs what is needed, builds, and runs Wrenlings. Without a display it runs the
# headless scheduler self-test instead and prints its one-line report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the headless scheduler self-test." >&2
  WRENLINGS_SELFTEST=1 exec ./build/bin/wrenlings
fi
exec ./build/bin/wrenlings
