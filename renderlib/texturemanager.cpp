#include "renderlib/texturemanager.h"

#include <cstdio>
#include <string>

#include "systemlib/datafileexists.h"
#include "systemlib/pathpolicy.h"

Texture* TextureManager::DoLoad(const char* name, bool option, bool report) {
    uint32_t size = 0;
    if (!DataFileExists(name, &size)) return nullptr;
    auto* texture = new Texture;
    texture->dataSize = size;
    return texture;
}

bool TextureManager::PrintTextureInfo(const char* fileName) {
    const bool toFile = fileName && *fileName;
    if (toFile && !PathPolicy::IsDataPath(fileName)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "[Render] refusing to write texture info to %s", fileName);
        return false;
    }
    FILE* out = toFile ? std::fopen(fileName, "w") : stdout;
    if (!out) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "[Render] cannot write texture info to %s", fileName);
        return false;
    }
    std::fprintf(out, "Filename,Size,Num_Mips,RefCount\n");
    {
        CriticalSectionLock lock(mLock);
        for (const Resource& rec : mResources)
            if (rec.mRefCount > 0 && rec.mResource)
                std::fprintf(out, "%s,%u,%d,%d\n", rec.mName.c_str(), rec.mResource->dataSize, rec.mResource->mips,
                             rec.mRefCount);
    }
    const bool written = std::ferror(out) == 0;
    if (toFile) return std::fclose(out) == 0 && written;
    std::fflush(out);
    return written;
}

void TextureManager::PrintLoadedTextureInfo() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "Name, Width, Height, Mips, DataSize, altDatasize");
    CriticalSectionLock lock(mLock);
    for (const Resource& rec : mResources) {
        if (rec.mRefCount <= 0 || !rec.mResource) continue;
        const Texture& t = *rec.mResource;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "%s, %u, %u, %d, %u, %u", rec.mName.c_str(), t.width, t.height, t.mips,
            t.dataSize, t.altDataSize);
    }
}

void TextureManager::SetStreamingGroup(uint32_t nameHash, int32_t group) {
    CriticalSectionLock lock(mLock);
    mStreamingGroups[nameHash] = group;
}

int32_t TextureManager::GetStreamingGroup(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mStreamingGroups.find(nameHash);
    return found == mStreamingGroups.end() ? -1 : found->second;
}

void TextureManager::CompleteAsyncLoad(const char* name, const std::vector<uint8_t>& bytes) {
    CriticalSectionLock lock(mLock);
    auto found = mNameMap.find(HashStringNoCase(name));
    if (found == mNameMap.end() || bytes.empty()) return;
    mResources[found->second.mHandle].mResource->dataSize = static_cast<uint32_t>(bytes.size());
}
