#pragma once
// The game's loaded atlases as builds see them: the renderer's atlas manager behind the interface
// the animation manager reads, so builds made from atlases use the atlases prefabs loaded.
#include "animlib/atlassource.h"

class AtlasManager;

class AtlasManagerSource final : public AtlasSource {
public:
    explicit AtlasManagerSource(AtlasManager& atlases) : mAtlases(atlases) {}

    ResourceHandle FindAtlas(uint32_t nameHash) override;
    // The texture is the atlas's own, loaded now if it was deferred.
    bool GetAtlas(ResourceHandle atlas, ResourceHandle& texture, std::vector<AtlasElementRect>& elements) override;

private:
    AtlasManager& mAtlases;
};
