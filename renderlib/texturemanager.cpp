/*
 * Keeps textures by handle and name, and pairs each handle with a stream record that holds its
 * placeholder, load request, state and group. With streaming on, the texture read first becomes
 * the placeholder, and GetTexture returns it while the full texture is queued with the
 * asynchronous loader, along with those of its group. With streaming off, a missing file texture
 * is read at once. The tables are guarded by mLock, which must be re-entrant because methods
 * holding it call others that take it.
 */
#include "renderlib/texturemanager.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "renderlib/asynctextureloader.h"
#include "renderlib/renderer.h"
#include "renderlib/texturefileheader.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"

namespace {

// Atomic because it is read and written without mLock.
std::atomic<bool> gStreamingEnabled{false};

}  // namespace

void TextureManager::SetStreamingEnabled(bool enabled) { gStreamingEnabled = enabled; }
bool TextureManager::IsStreamingEnabled() { return gStreamingEnabled; }

HWTexture* MakeTextureFromFile(Renderer* renderer, const uint8_t* bytes, size_t size, const char* name, bool stream) {
    TextureFileHeader header;
    std::string error;
    // Checked before the renderer is, so a bad file is logged even when there is none.
    if (!ReadTextureFileHeader(bytes, size, header, error)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s - %s is not a valid Orvu texture. (%s)", __FILE__, name,
            error.c_str());
        return nullptr;
    }
    if (!renderer) return nullptr;
    auto* texture = new HWTexture(renderer, name);
    texture->SetHeaderWord(header.headerWord);
    // The levels are filled in before InitializeTexture, which is passed only the pixel bytes and
    // not the table.
    for (const TextureMip& mip : header.mips)
        texture->Mips().push_back(HWTexture::Mip{mip.width, mip.height, mip.pitch, mip.dataSize});
    const size_t pixels = size - header.dataOffset;
    // On failure the texture is deleted here, so the caller only comes to own an initialised one.
    if (!renderer->InitializeTexture(texture, static_cast<uint32_t>(pixels), bytes + header.dataOffset, stream)) {
        delete texture;
        return nullptr;
    }
    return texture;
}

TextureManager::~TextureManager() {
    // The base deletes the textures still held; placeholders are this manager's.
    CriticalSectionLock lock(mLock);
    // A dynamic request's placeholder is left to its owner, here as in DoUnload.
    for (StreamRecord& stream : mStreams)
        if (stream.request.kind != kTextureRequestDynamic) delete stream.placeholder;
}

// Grows the records to reach the handle: handle 9 with 4 records makes 10. Growing moves them, so
// a reference from an earlier call must not be used after a call that may grow the vector.
TextureManager::StreamRecord& TextureManager::Stream(ResourceHandle handle) {
    if (mStreams.size() <= handle) mStreams.resize(handle + 1);
    return mStreams[handle];
}

int32_t TextureManager::GroupOf(uint32_t nameHash) const {
    auto found = mStreamingGroups.find(nameHash);
    return found == mStreamingGroups.end() ? -1 : found->second;
}

// A group of -1 is recorded but joins no list. Other values index mGroupMembers unchecked, relying
// on the range test in SetStreamingGroup.
void TextureManager::JoinGroup(ResourceHandle handle, int32_t group) {
    Stream(handle).group = group;
    if (group >= 0) mGroupMembers[group].push_back(handle);
}

ResourceHandle TextureManager::LoadTexture(const char* name) {
    // Without device textures nothing is read and no record is made.
    if (!mRenderer || !mRenderer->GetDevice().HasGraphicsObjects()) return INVALID_RESOURCE_HANDLE;
    // No request is passed, so the texture stays the handle's resource and gets no placeholder.
    if (!IsStreamingEnabled()) return Load(name, true, false, nullptr);
    const TextureLoadRequest request{kTextureRequestFile, std::string(), std::string()};
    return Load(name, true, true, &request);
}

ResourceHandle TextureManager::Load(const char* name, bool report, bool stream, const TextureLoadRequest* request) {
    CriticalSectionLock lock(mLock);
    const uint32_t hash = HashStringNoCase(name);
    // Asked before the load: a known name already has its record, and joining the group again
    // would list the handle twice.
    const bool known = mNameMap.count(hash) != 0;
    const ResourceHandle handle = Load(name, report, stream);
    if (known || handle == INVALID_RESOURCE_HANDLE) return handle;
    StreamRecord& record = Stream(handle);
    record.state = kTextureLoaded;
    JoinGroup(handle, GroupOf(hash));
    if (request) {
        record.request = *request;
        if (IsStreamingEnabled()) {
            // The texture moves rather than being shared, since DoUnload deletes both pointers.
            // The empty resource together with the state kTextureLoaded makes the first fetch
            // queue the full load.
            record.placeholder = mResources[handle].mResource;
            mResources[handle].mResource = nullptr;
        }
    }
    return handle;
}

HWTexture* TextureManager::DoLoad(const char* name, bool stream, bool report) {
    std::vector<uint8_t> bytes;
    HWTexture* texture = nullptr;
    // An unreadable file and an invalid one both leave the texture null and end in the same error
    // below.
    if (ReadDataFile(name, bytes)) texture = MakeTextureFromFile(mRenderer, bytes.data(), bytes.size(), name, stream);
    if (!texture) LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Could not load texture %s", name);
    return texture;
}

// Takes over the texture, except for a dynamic request. A known name gains a reference and keeps
// the texture it has, so the caller must go on with the returned handle and not with its own
// pointer.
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
        // The spare texture is deleted unless it is dynamic or is the very one the entry already
        // holds; a null from AddNamedFromFile passes through harmlessly.
        if (!shared && texture != rec.mResource && texture != Stream(found->second.mHandle).placeholder) delete texture;
        return found->second.mHandle;
    }
    if (!texture) return INVALID_RESOURCE_HANDLE;
    // With a request the resource starts out empty and the texture becomes the placeholder, so
    // that a fetch can stream the full one.
    const ResourceHandle handle = Insert(request ? nullptr : texture, name);
    StreamRecord& stream = Stream(handle);
    stream = StreamRecord{};
    stream.state = kTextureLoaded;
    if (request) {
        stream.placeholder = texture;
        stream.request = *request;
    }
    // Has to follow the reset of the record above, which would otherwise wipe the group.
    JoinGroup(handle, GroupOf(key.GetHash()));
    mNameMap[key.GetHash()] = NameEntry{key, handle};
    OnAdd(texture);
    return handle;
}

ResourceHandle TextureManager::AddNamedFromFile(const uint8_t* bytes, size_t size, const char* name,
                                                const TextureLoadRequest* request) {
    CriticalSectionLock lock(mLock);
    // For a known name the bytes are not parsed; the call only adds a reference.
    if (mNameMap.count(HashStringNoCase(name))) return AddNamed(nullptr, name, request);
    HWTexture* texture = MakeTextureFromFile(mRenderer, bytes, size, name, request != nullptr);
    return texture ? AddNamed(texture, name, request) : INVALID_RESOURCE_HANDLE;
}

HWTexture* TextureManager::GetTexture(ResourceHandle handle, bool noStream) {
    CriticalSectionLock lock(mLock);
    // A handle past the table or one already released gives null.
    if (handle >= mResources.size() || mResources[handle].mRefCount <= 0) return nullptr;
    HWTexture* result = Fetch(handle, noStream, true);
    ORVU_ASSERT(result);
    return result;
}

// Gives the resource, or the placeholder while there is none. Only GetTexture asks for the whole
// group; members are fetched without it, which ends the recursion after one level.
HWTexture* TextureManager::Fetch(ResourceHandle handle, bool noStream, bool wholeGroup) {
    Resource& rec = mResources[handle];
    StreamRecord& stream = Stream(handle);
    HWTexture* result;
    if (!IsStreamingEnabled()) {
        // Only a file can be read again: an archive's texture keeps its placeholder.
        if (!rec.mResource && !rec.mName.empty() && stream.request.kind <= kTextureRequestFile) {
            // This read blocks the caller while mLock is held.
            rec.mResource = DoLoad(rec.mName.c_str(), false, true);
            if (rec.mResource) OnLoad(rec.mResource);
        }
        result = rec.mResource ? rec.mResource : stream.placeholder;
    } else {
        result = rec.mResource;
        if (!result) {
            result = stream.placeholder;
            // In both states no load is queued. Moving on to kTextureRequested keeps later fetches
            // from queueing the same load again.
            const bool waiting = stream.state == kTextureEvicted || stream.state == kTextureLoaded;
            AsyncTextureLoader* loader = GetAsyncTextureLoader();
            if (waiting && stream.placeholder && !noStream && loader) {
                loader->QueueLoad(this, stream.request.kind, rec.mName.c_str(), &stream.request);
                stream.state = kTextureRequested;
            }
        }
        // Group members are fetched together: with handles 3, 5 and 8 in a group, asking for 5
        // also queues 3 and 8 where they are waiting, and resets their idle counts.
        if (wholeGroup && stream.group >= 0)
            for (ResourceHandle member : mGroupMembers[stream.group])
                if (member != handle) Fetch(member, noStream, false);
    }
    // Looked up again: a group member's fetch may have grown the records.
    Stream(handle).idle = 0;
    return result;
}

void TextureManager::DoUnload(ResourceHandle handle) {
    ORVU_ASSERT(std::find(mFreeList.begin(), mFreeList.end(), handle) == mFreeList.end());
    CriticalSectionLock lock(mLock);
    mFreeList.push_back(handle);
    Resource& rec = mResources[handle];
    // Only the last reference may unload, so the count goes from 1 to 0 here.
    ORVU_ASSERT(rec.mRefCount == 1);
    rec.mRefCount = 0;
    delete rec.mResource;
    rec.mResource = nullptr;
    rec.mName.clear();
    StreamRecord& stream = Stream(handle);
    if (stream.request.kind != kTextureRequestDynamic) delete stream.placeholder;
    // The handle leaves its group before the record is reset, which forgets the group; otherwise a
    // fetch for the group would still reach the freed handle.
    if (stream.group >= 0) {
        std::vector<ResourceHandle>& members = mGroupMembers[stream.group];
        members.erase(std::remove(members.begin(), members.end(), handle), members.end());
    }
    stream = StreamRecord{};
}

void TextureManager::SetStreamingGroup(uint32_t nameHash, int32_t group) {
    if (group < -1 || group >= kNumStreamingGroups) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "Streaming group %d is not one of -1 to %d", group,
            kNumStreamingGroups - 1);
        return;
    }
    CriticalSectionLock lock(mLock);
    // Read when a texture is added, so a change here does not move textures already loaded.
    mStreamingGroups[nameHash] = group;
}

int32_t TextureManager::GetStreamingGroup(uint32_t nameHash) {
    // GroupOf takes no lock itself; its callers hold mLock.
    CriticalSectionLock lock(mLock);
    return GroupOf(nameHash);
}
