/*
 * Loads atlas files into Atlas objects, releases their textures on unload and answers whether a
 * loaded atlas holds an element. The renderer supplies the texture manager, and without a renderer
 * atlases get a null one.
 */
#include "renderlib/atlasmanager.h"

#include <vector>

#include "renderlib/renderer.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"
#include "util/profiler.h"

TextureManager* AtlasManager::GetTextureManager() const {
    return mRenderer ? mRenderer->GetTextureManager() : nullptr;
}

Atlas* AtlasManager::DoLoad(const char* name, bool deferTexture, bool report) {
    std::vector<uint8_t> bytes;
    if (!ReadDataFile(name, bytes)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Could not load atlas %s", name);
        return nullptr;
    }
    ProfileScope zone("AtlasManager::DoLoad -Processing", __FILE__, __LINE__);
    // The parser works in place on zero-terminated text, and the file's bytes carry no terminator.
    bytes.push_back(0);
    auto* atlas = new Atlas(name);
    if (!atlas->LoadXMLData(reinterpret_cast<char*>(bytes.data()), GetTextureManager(), deferTexture, report)) {
        delete atlas;
        return nullptr;
    }
    return atlas;
}

void AtlasManager::DoUnload(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    // The texture goes first, while the atlas that holds its handle can still be read.
    if (Atlas* atlas = mResources[handle].mResource) atlas->ReleaseTexture(GetTextureManager());
    ResourceManager<Atlas>::DoUnload(handle);
}

// An atlas that is not loaded, and a handle without an atlas, both log a line and answer false,
// just as a missing element does silently.
bool AtlasManager::AtlasContains(uint32_t atlasHash, uint32_t elementHash) {
    CriticalSectionLock lock(mLock);
    const ResourceHandle handle = FindHandle(atlasHash);
    const char* name = HashedString::FromHash(atlasHash).GetString();
    if (handle == INVALID_RESOURCE_HANDLE) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "WARNING! Invalid resource handle for atlas '%s', did you remember to load the asset?", name);
        return false;
    }
    const Atlas* atlas = GetResource(handle);
    if (!atlas) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "WARNING! Could not find atlas '%s', is the file valid and referenced by a prefab?", name);
        return false;
    }
    return atlas->FindElement(elementHash) != nullptr;
}
