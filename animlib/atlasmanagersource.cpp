/*
 * Answers atlas look-ups from the game's atlas manager and copies an atlas's elements into plain
 * rectangles, so that the caller holds no pointer into the atlas.
 */
#include "animlib/atlasmanagersource.h"

#include "renderlib/atlasmanager.h"

ResourceHandle AtlasManagerSource::FindAtlas(uint32_t nameHash) { return mAtlases.FindHandle(nameHash); }

bool AtlasManagerSource::GetAtlas(ResourceHandle atlas, ResourceHandle& texture,
                                  std::vector<AtlasElementRect>& elements) {
    Atlas* found = mAtlases.GetResource(atlas);
    // On false, texture and elements are left as the caller passed them.
    if (!found) return false;
    texture = found->GetTextureHandle(mAtlases.GetTextureManager());
    // Atlases keep their elements in name-hash order, the order builds need.
    elements.clear();
    elements.reserve(found->GetElements().size());
    for (const Atlas::Element& element : found->GetElements())
        elements.push_back({element.mName, element.mUVParams[0], element.mUVParams[1], element.mUVParams[2],
                            element.mUVParams[3]});
    return true;
}
