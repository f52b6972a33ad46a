#!/usr/bin/env bash
# Builds the Release build and runs the dedicated server on the bundled sample data until SIGINT
# or SIGTERM (or the console line "c_shutdown()"). An empty storage root is first seeded with the
# sample cluster and the settings of the local store's game server.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLR_BUILD_TESTS=OFF -DGLR_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
storage="$(pwd)/build/release/storage"
if [ ! -d "$storage/Gloamreach/Cluster_1" ]; then
  mkdir -p "$storage/Gloamreach" "$storage/store_registry"
  cp -R scripts/sample_cluster/Cluster_1 "$storage/Gloamreach/"
  printf '[GAMESERVER]\nregistry = %s\n' "$storage/store_registry" > "$storage/store_gameserver.ini"
fi
export GLR_STORE_GAMESERVER_SETTINGS="$storage/store_gameserver.ini"
exec build/release/bin64/gloamreach_dedicated_server_nullrenderer_x64 -persistent_storage_root "$storage" -offline \
  -bind_ip 127.0.0.1 "$@"
