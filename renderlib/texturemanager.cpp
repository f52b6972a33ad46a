#include "renderlib/texturemanager.h"

#include <cstdio>
#include <string>

#include "renderlib/renderer.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"

ResourceHandle TextureManager::LoadTexture(const char* file, int report, int option) {
    // Without device textures nothing is read and no record is made.
    if (!mRenderer || !mRenderer->GetDevice().HasGraphicsObjects()) return INVALID_RESOURCE_HANDLE;
    return Load(file, report != 0, option != 0);
}

HWTexture* TextureManager::DoLoad(const char* name, bool option, bool report) {
    // The texture file reader is not part of this renderer yet: every file fails to load.
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Could not load texture %s", name);
    return nullptr;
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
        for (const Resource& rec : mResources) {
            if (rec.mRefCount <= 0 || !rec.mResource) continue;
            uint32_t size = 0;
            for (const HWTexture::Mip& level : rec.mResource->Mips()) size += level.mDataSize;
            std::fprintf(out, "%s,%u,%d,%d\n", rec.mName.c_str(), size, static_cast<int>(rec.mResource->NumMips()),
                         rec.mRefCount);
        }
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
        const HWTexture& t = *rec.mResource;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "%s, %u, %u, %d, %u, %u", rec.mName.c_str(), t.Width(), t.Height(),
            static_cast<int>(t.NumMips()), t.DataSize(), 0u);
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
