// Turning the laid-out graph into tiles: which nodes are painted, and the guard that every one
// of them has a usable cell.
#include "maplib/boostmap/boostmap.h"
#include "systemlib/logger.h"

bool BoostMap::CheckForValidCells() const {
    for (const auto& [name, node] : mNodes) {
        if (node->type == kNodeTypeBlank || !node->parent) continue;
        if (node->polygon.size() < 3) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[BoostMap::CheckForValidCells] fail for %s: %lu", name.c_str(),
                static_cast<unsigned long>(node->polygon.size()));
            return false;
        }
    }
    return true;
}
