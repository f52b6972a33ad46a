#!/usr/bin/env bash
# Builds the Release build and runs the main job on the bundled sample data.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLR_BUILD_TESTS=OFF -DGLR_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
storage="build/release/storage"
mkdir -p "$storage"
exec build/release/bin64/simrun -persistent_storage_root "$(pwd)/$storage" "$@"
