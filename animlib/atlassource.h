#pragma once
// What a build made from a texture atlas needs of the atlas: its handle by name, its texture and
// its elements (name and texture rectangle) in ascending name-hash order. The game hands the
// animation manager its atlas manager through this interface; tests give atlases of their own.
#include <cstdint>
#include <vector>

#include "util/hashedstring.h"
#include "util/resourcemanager.h"

struct AtlasElementRect {
    HashedString name;
    float u1 = 0.0f, v1 = 0.0f, u2 = 0.0f, v2 = 0.0f;
};

class AtlasSource {
public:
    virtual ~AtlasSource() = default;
    // The loaded atlas of that name hash; INVALID_RESOURCE_HANDLE when there is none.
    virtual ResourceHandle FindAtlas(uint32_t nameHash) = 0;
    // False when the handle holds no atlas; else its texture's handle and its elements.
    virtual bool GetAtlas(ResourceHandle atlas, ResourceHandle& texture, std::vector<AtlasElementRect>& elements) = 0;
};
