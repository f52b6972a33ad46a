#include "renderlib/texturemanager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "renderlib/asynctextureloader.h"
#include "renderlib/renderer.h"
#include "renderlib/texturefileheader.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"

namespace {

std::atomic<bool> gStreamingEnabled{false};

}  // namespace

void TextureManager::SetStreamingEnabled(bool enabled) { gStreamingEnabled = enabled; }
bool TextureManager::IsStreamingEnabled() { return gStreamingEnabled; }

HWTexture* MakeTextureFromFile(Renderer* renderer, const uint8_t* bytes, size_t size, const char* name, bool stream) {
    TextureFileHeader header;
    std::string error;
    if (!ReadTextureFileHeader(bytes, size, header, error)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s - %s is not a valid Orvu texture. (%s)", __FILE__, name,
            error.c_str());
        return nullptr;
    }
    if (!renderer) return nullptr;
    auto* texture = new HWTexture(renderer, name);
    texture->SetHeaderWord(header.headerWord);
    for (const TextureMip& mip : header.mips)
        texture->Mips().push_back(HWTexture::Mip{mip.width, mip.height, mip.pitch, mip.dataSize});
    const size_t pixels = size - header.dataOffset;
    if (!renderer->InitializeTexture(texture, static_cast<uint32_t>(pixels), bytes + header.dataOffset, stream)) {
        delete texture;
        return nullptr;
    }
    return texture;
}

TextureManager::~TextureManager() {
    // The base deletes the textures still held; placeholders are this manager's.
    CriticalSectionLock lock(mLock);
    for (StreamRecord& stream : mStreams)
        if (stream.request.kind != kTextureRequestDynamic) delete stream.placeholder;
}

ResourceHandle TextureManager::LoadTexture(const char* file, int report, int option) {
    // Without device textures nothing is read and no record is made.
    if (!mRenderer || !mRenderer->GetDevice().HasGraphicsObjects()) return INVALID_RESOURCE_HANDLE;
    return Load(file, report != 0, option != 0);
}

HWTexture* TextureManager::DoLoad(const char* name, bool stream, bool report) {
    std::vector<uint8_t> bytes;
    HWTexture* texture = nullptr;
    if (ReadDataFile(name, bytes)) texture = MakeTextureFromFile(mRenderer, bytes.data(), bytes.size(), name, stream);
    if (!texture) LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Could not load texture %s", name);
    return texture;
}

TextureManager::StreamRecord& TextureManager::Stream(ResourceHandle handle) {
    if (mStreams.size() <= handle) mStreams.resize(handle + 1);
    return mStreams[handle];
}

ResourceHandle TextureManager::AddNamed(HWTexture* texture, const char* name, const TextureLoadRequest* request) {
    CriticalSectionLock lock(mLock);
    HashedString key(name);
    auto found = mNameMap.find(key.GetHash());
    if (found != mNameMap.end()) {
        Resource& rec = mResources[found->second.mHandle];
        ++rec.mRefCount;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RESOURCE, "Incremented %s resource refcount : %s is now %d", GetTypeName(),
            name, rec.mRefCount);
        const bool shared = request && request->kind == kTextureRequestDynamic;
        if (!shared && texture != rec.mResource && texture != Stream(found->second.mHandle).placeholder) delete texture;
        return found->second.mHandle;
    }
    if (!texture) return INVALID_RESOURCE_HANDLE;
    const ResourceHandle handle = Insert(request ? nullptr : texture, name);
    StreamRecord& stream = Stream(handle);
    stream = StreamRecord{};
    stream.state = kTextureNotRequested;
    if (request) {
        stream.placeholder = texture;
        stream.request = *request;
    }
    mNameMap[key.GetHash()] = NameEntry{key, handle};
    OnAdd(texture);
    return handle;
}

ResourceHandle TextureManager::AddNamedFromFile(const uint8_t* bytes, size_t size, const char* name,
                                                const TextureLoadRequest* request) {
    CriticalSectionLock lock(mLock);
    if (mNameMap.count(HashStringNoCase(name))) return AddNamed(nullptr, name, request);
    HWTexture* texture = MakeTextureFromFile(mRenderer, bytes, size, name, request != nullptr);
    return texture ? AddNamed(texture, name, request) : INVALID_RESOURCE_HANDLE;
}

HWTexture* TextureManager::GetTexture(ResourceHandle handle, bool noRequest) {
    CriticalSectionLock lock(mLock);
    if (handle >= mResources.size() || mResources[handle].mRefCount <= 0) return nullptr;
    Resource& rec = mResources[handle];
    StreamRecord& stream = Stream(handle);
    if (rec.mResource || !stream.placeholder) return rec.mResource;
    if (IsStreamingEnabled() && !noRequest && stream.state == kTextureNotRequested && stream.request.kind != 0) {
        if (AsyncTextureLoader* loader = GetAsyncTextureLoader()) {
            loader->QueueLoad(this, stream.request.kind, rec.mName.c_str(), &stream.request);
            stream.state = kTextureRequested;
        }
    }
    return stream.placeholder;
}

int TextureManager::GetLoadState(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    return handle < mStreams.size() ? mStreams[handle].state : 0;
}

void TextureManager::CompleteAsyncLoad(const char* name, const std::vector<uint8_t>& bytes) {
    CriticalSectionLock lock(mLock);
    auto found = mNameMap.find(HashStringNoCase(name));
    if (found == mNameMap.end()) return;
    const ResourceHandle handle = found->second.mHandle;
    StreamRecord& stream = Stream(handle);
    if (stream.state != kTextureRequested) return;
    HWTexture* texture = MakeTextureFromFile(mRenderer, bytes.data(), bytes.size(), name, false);
    ORVU_ASSERT(texture);
    if (!texture) return;
    delete mResources[handle].mResource;
    mResources[handle].mResource = texture;
    stream.state = kTextureLoaded;
    OnLoad(texture);
}

void TextureManager::DoUnload(ResourceHandle handle) {
    ORVU_ASSERT(std::find(mFreeList.begin(), mFreeList.end(), handle) == mFreeList.end());
    CriticalSectionLock lock(mLock);
    mFreeList.push_back(handle);
    Resource& rec = mResources[handle];
    ORVU_ASSERT(rec.mRefCount == 1);
    rec.mRefCount = 0;
    delete rec.mResource;
    rec.mResource = nullptr;
    rec.mName.clear();
    StreamRecord& stream = Stream(handle);
    if (stream.request.kind != kTextureRequestDynamic) delete stream.placeholder;
    stream = StreamRecord{};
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
