#!/usr/bin/env bash
# Builds the Release build and runs the dedicated server on the bundled sample data until SIGINT
# or SIGTERM (or the console line "c_shutdown()"). An empty storage root is first seeded with the
# sample cluster and the settings of the local store's game server.
#
#   ./run.sh [server arguments...]   the dedicated server
#   ./run.sh client                  the client in a window, camping alone on the sample
#   ./run.sh client join             the client in a window, joining the server ./run.sh started
#
# GLR_CLIENT_STORAGE names another storage folder for the client (default build/release/
# client_storage); each storage is a player of its own, so a second client joins as a second player.
set -euo pipefail
caller_dir="$(pwd)"
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLR_BUILD_TESTS=OFF -DGLR_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
if [ "${1:-}" = client ]; then
  # The client keeps its own storage root; its sample settings say whether it joins.
  client_storage="$(pwd)/build/release/client_storage"
  if [ -n "${GLR_CLIENT_STORAGE:-}" ]; then
    client_storage="$(cd "$caller_dir" && mkdir -p "$GLR_CLIENT_STORAGE" && cd "$GLR_CLIENT_STORAGE" && pwd)"
  fi
  mkdir -p "$client_storage/Gloamreach/client_save"
  if [ "${2:-}" = join ]; then
    port="$(sed -n 's/^server_port *= *//p' scripts/sample_cluster/Cluster_1/Master/server.ini)"
    printf 'join = 127.0.0.1:%s\n' "$port" > "$client_storage/Gloamreach/client_save/multiplayer_settings"
  else
    rm -f "$client_storage/Gloamreach/client_save/multiplayer_settings"
  fi
  exec build/release/bin64/gloamreach_steam_x64 -persistent_storage_root "$client_storage"
fi
storage="$(pwd)/build/release/storage"
if [ ! -d "$storage/Gloamreach/Cluster_1" ]; then
  mkdir -p "$storage/Gloamreach" "$storage/store_registry"
  cp -R scripts/sample_cluster/Cluster_1 "$storage/Gloamreach/"
  printf '[GAMESERVER]\nregistry = %s\n' "$storage/store_registry" > "$storage/store_gameserver.ini"
fi
export GLR_STORE_GAMESERVER_SETTINGS="$storage/store_gameserver.ini"
exec build/release/bin64/gloamreach_dedicated_server_nullrenderer_x64 -persistent_storage_root "$storage" -offline \
  -bind_ip 127.0.0.1 "$@"
