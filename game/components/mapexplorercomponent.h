#pragma once
// The MapExplorer component: the parts of the map a player has seen. Until the explored maps are
// drawn and recorded, it keeps the block a resumed session brought, byte for byte, so that the
// player's next saved session carries it on.
#include <cstdint>
#include <vector>

#include "simlib/component.h"
#include "simlib/recordedmaps.h"
#include "util/hashedstring.h"

class MapExplorerComponent : public cComponent, public RecordedMaps {
public:
    static constexpr uint32_t kComponentID = RecordedMaps::kComponentID;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapExplorer"; }

    bool DeserializeRecordedMaps(const uint8_t* data, uint32_t length) override {
        mRecorded.assign(data, data + length);
        return true;
    }
    void SerializeRecordedMaps(std::vector<uint8_t>& out) const override { out = mRecorded; }

private:
    std::vector<uint8_t> mRecorded;
};
