#include "renderlib/fontmanager.h"

#include "systemlib/datafileexists.h"

Font* FontManager::DoLoad(const char* name, bool option, bool report) {
    return DataFileExists(name) ? new Font : nullptr;
}

ResourceHandle FontManager::RegisterFont(const char* file, uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mRegistered.find(nameHash);
    if (found != mRegistered.end()) return found->second;
    ResourceHandle handle = Load(file, true, false);
    if (handle != INVALID_RESOURCE_HANDLE) mRegistered[nameHash] = handle;
    return handle;
}

void FontManager::UnloadFont(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mRegistered.find(nameHash);
    if (found == mRegistered.end()) return;
    ResourceHandle handle = found->second;
    mRegistered.erase(found);
    Release(handle);
}

Font* FontManager::FindFont(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mRegistered.find(nameHash);
    return found == mRegistered.end() ? nullptr : GetResource(found->second);
}

void FontManager::AddFallback(uint32_t fontHash, uint32_t fallbackHash) {
    CriticalSectionLock lock(mLock);
    if (Font* font = FindFont(fontHash)) font->mFallbacks.push_back(fallbackHash);
}

void FontManager::AdjustAdvance(uint32_t fontHash, float advance) {
    CriticalSectionLock lock(mLock);
    if (Font* font = FindFont(fontHash)) font->mAdvanceAdjust = advance;
}
