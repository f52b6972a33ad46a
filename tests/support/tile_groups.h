#pragma once
// A tile-group table installed for as long as it lives, as the application installs its own before
// any script state exists (the manager uninstalls itself when it dies).
#include "maplib/tilegroupmanager.h"

namespace testsupport {

class InstalledTileGroups : public TileGroupManager {
public:
    InstalledTileGroups() { InstallTileGroupManager(this); }

    // A new group of the tiles from ... to that takes the role.
    uint32_t AddRole(TileRole role, Tile from, Tile to) {
        const uint32_t group = AddTileGroup(0);
        SetValidTileRange(group, from, to);
        SetRoleGroup(role, group);
        return group;
    }
};

}  // namespace testsupport
