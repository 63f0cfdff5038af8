#!/usr/bin/env bash
# Builds VavizodudOd and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/ui/VavizodudOd ]; then
  exec build/ui/VavizodudOd
fi
echo "Built the libraries; the window is not part of this build yet."
