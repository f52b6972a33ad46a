/*
 * Maps name hashes to loaded fonts and keeps the references that hold those fonts alive. A
 * registration owns one reference to its font, and a font owns one to each fallback added to it;
 * UnloadFont, ReleaseRegistrations and DoUnload give them back. The methods lock mLock and call
 * one another while holding it, so the lock has to allow re-entry by the same thread.
 */
#include "renderlib/fontmanager.h"

#include <vector>

#include "renderlib/renderer.h"
#include "systemlib/assert.h"

FontManager::~FontManager() { ReleaseRegistrations(); }

void FontManager::ReleaseRegistrations() {
    CriticalSectionLock lock(mLock);
    for (auto& [hash, handle] : mRegistry)
        if (handle != INVALID_RESOURCE_HANDLE) Release(handle);
    mRegistry.clear();
}

void FontManager::ShutDown() {
    CriticalSectionLock lock(mLock);
    ReleaseRegistrations();
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    // Fonts that others still reference keep their records; only their textures are given back,
    // which needs the texture manager to exist still.
    for (Resource& record : mResources)
        if (record.mResource) record.mResource->ReleaseTexture(textures);
}

BitmapFont* FontManager::DoLoad(const char* name, bool, bool) {
    auto* font = new BitmapFont;
    if (font->Load(mRenderer, name)) return font;
    // A load that failed part way may already hold a texture, so it is cleaned up like a loaded
    // font.
    font->ReleaseTexture(mRenderer ? mRenderer->GetTextureManager() : nullptr);
    font->Unload();
    delete font;
    return nullptr;
}

void FontManager::DoUnload(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    std::vector<BitmapFont::Fallback> fallbacks;
    if (BitmapFont* font = mResources[handle].mResource) {
        font->ReleaseTexture(mRenderer ? mRenderer->GetTextureManager() : nullptr);
        // Copied out because the font is unloaded before its fallbacks are released, and releasing
        // one may in turn unload that font and its own fallbacks.
        fallbacks = font->GetFallbacks();
        font->Unload();
    }
    ResourceManager<BitmapFont>::DoUnload(handle);
    for (const BitmapFont::Fallback& fallback : fallbacks) Release(fallback.handle);
}

ResourceHandle FontManager::RegisterFont(const char* file, uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    UnloadFont(nameHash);
    // Only looks the file up and never loads it. If it is not loaded, the name is registered with
    // the invalid handle, which passes the assertion in GetFontHandle.
    const ResourceHandle handle = FindHandle(HashedString(file).GetHash());
    if (handle != INVALID_RESOURCE_HANDLE) AddRef(handle);
    mRegistry[nameHash] = handle;
    return handle;
}

ResourceHandle FontManager::GetFontHandle(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    const bool registered = mRegistry.count(nameHash) != 0;
    ORVU_ASSERT(registered);
    return FindRegisteredHandle(nameHash);
}

void FontManager::UnloadFont(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mRegistry.find(nameHash);
    if (found == mRegistry.end()) return;
    const ResourceHandle handle = found->second;
    mRegistry.erase(found);
    if (handle != INVALID_RESOURCE_HANDLE) Release(handle);
}

ResourceHandle FontManager::FindRegisteredHandle(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mRegistry.find(nameHash);
    return found == mRegistry.end() ? INVALID_RESOURCE_HANDLE : found->second;
}

BitmapFont* FontManager::FindFont(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    return GetResource(FindRegisteredHandle(nameHash));
}

void FontManager::AddFallback(uint32_t fontHash, uint32_t fallbackHash) {
    CriticalSectionLock lock(mLock);
    BitmapFont* font = FindFont(fontHash);
    BitmapFont* fallback = FindFont(fallbackHash);
    if (!font || !fallback) return;
    // The reference keeps the fallback loaded for as long as the font's list points to it, even
    // after its name is unregistered. Adding the same pair twice makes two entries with a
    // reference each.
    const ResourceHandle handle = mRegistry[fallbackHash];
    AddRef(handle);
    font->mFallbacks.push_back(BitmapFont::Fallback{handle, fallback});
}

void FontManager::AdjustAdvance(uint32_t fontHash, float advance) {
    CriticalSectionLock lock(mLock);
    // Replaces the earlier adjustment instead of adding to it: 1 and then 2 leaves 2.
    if (BitmapFont* font = FindFont(fontHash)) font->mAdvanceAdjust = advance;
}
