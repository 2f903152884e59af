#!/usr/bin/env bash
# Installs what the project needs, builds, registers the engine library into a private class registry
# and drives it through qvd-host with the example script (or the script given as first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${QVD_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qvd-host Fiscogov
export QVD_COM_REGISTRY="$PWD/$build/com-registry.ini"
"$build/bin/qvd-host" --register "$PWD/$build/lib/libFiscogov.so"
"$build/bin/qvd-host" "${1:-examples/engine.qvd}"
