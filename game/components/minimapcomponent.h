#pragma once
// The MiniMap component: the minimap texture and its drawing; its behaviour comes with the world
// map. For now it keeps the tile changes the map tells it and the flag that asks it to
// regenerate its layers.
#include <cstdint>
#include <string>
#include <vector>

#include "simlib/component.h"
#include "util/hashedstring.h"

class MiniMapComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MiniMap");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MiniMap"; }

    void OnTileChanged(uint16_t oldTile, uint16_t newTile, int tx, int ty) {
        mTileChanges.push_back(std::to_string(oldTile) + " " + std::to_string(newTile) + " " + std::to_string(tx) +
                               " " + std::to_string(ty));
    }
    const std::vector<std::string>& GetTileChanges() const { return mTileChanges; }

    bool mRegenerateLayers = false;

private:
    std::vector<std::string> mTileChanges;
};
