#pragma once
// Texture atlases by file name hash, each knowing the name hashes of its elements. Without a
// graphics device an atlas loads as the record of its file, with no elements known.
#include <cstdint>
#include <set>

#include "util/resourcemanager.h"

struct Atlas {
    std::set<uint32_t> mElements;
};

class Renderer;

class AtlasManager : public ResourceManager<Atlas> {
public:
    // The game object's manager, on its renderer (null without one).
    explicit AtlasManager(Renderer* renderer = nullptr) : mRenderer(renderer) { SetManagerName("Atlas"); }
    Renderer* GetRenderer() const { return mRenderer; }
    const char* GetTypeName() const override { return "ATLAS"; }

    // Whether the atlas with that name hash holds the element.
    bool Contains(uint32_t atlasHash, uint32_t elementHash);

protected:
    Atlas* DoLoad(const char* name, bool option, bool report) override;

private:
    Renderer* mRenderer;
};
