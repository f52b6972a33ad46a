#pragma once
// Texture atlases by file name hash, each knowing the name hashes of its elements. Without a
// graphics device an atlas loads as the record of its file, with no elements known.
#include <cstdint>
#include <set>

#include "util/resourcemanager.h"

struct Atlas {
    std::set<uint32_t> mElements;
};

class AtlasManager : public ResourceManager<Atlas> {
public:
    AtlasManager() { SetManagerName("Atlas"); }
    const char* GetTypeName() const override { return "ATLAS"; }

    // Whether the atlas with that name hash holds the element.
    bool Contains(uint32_t atlasHash, uint32_t elementHash);

protected:
    Atlas* DoLoad(const char* name, bool option, bool report) override;
};
