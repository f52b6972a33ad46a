#pragma once
// A player's explored map as a saved user session carries it: the bytes after the session's text.
// The player entity's MapExplorer component implements it; the network side finds it on the
// player entity, hands it the block of a resumed session and asks it for the block of the next
// save.
#include <cstdint>
#include <vector>

#include "util/hashedstring.h"

class Entity;

class RecordedMaps {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MapExplorer");
    // Takes a saved block; false when it cannot be read (the maps then stay as they were).
    virtual bool DeserializeRecordedMaps(const uint8_t* data, uint32_t length) = 0;
    // The block the next saved session carries (empty: none).
    virtual void SerializeRecordedMaps(std::vector<uint8_t>& out) const = 0;

protected:
    ~RecordedMaps() = default;
};

// The entity's MapExplorer, null when it has none.
RecordedMaps* FindRecordedMaps(const Entity* entity);
