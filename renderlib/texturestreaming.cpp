// The texture manager's streaming update, completion and reports.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "renderlib/asynctextureloader.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"

// The order matters: eviction works on the counts left by earlier updates, and completion comes
// last, so a texture that arrives now is neither counted nor dropped before the next call. A
// texture at 599 survives this update, becomes 600 and goes in the next one unless it is fetched
// in between. Without a loader nothing ages or is dropped.
void TextureManager::ProcessAsyncTextureLoads() {
    AsyncTextureLoader* loader = GetAsyncTextureLoader();
    if (!loader) return;
    EvictUnused(kEvictionLimit);
    CountIdleUpdates();
    loader->ProcessAsyncQueueResults();
}

// Drops only the full texture; the record keeps its name, users and placeholder. The caller holds
// the lock and has checked that the record has a texture.
void TextureManager::Evict(ResourceHandle handle) {
    Resource& rec = mResources[handle];
    StreamRecord& stream = mStreams[handle];
    // OnRelease is handed the texture itself, so it has to run before the delete.
    OnRelease(rec.mResource);
    delete rec.mResource;
    rec.mResource = nullptr;
    stream.state = kTextureEvicted;
    stream.resident = false;
}

// Works in two passes, because a group can be judged only after all its members were seen.
// Textures without a group go at once; grouped ones only set flags. With a limit of 600, resident
// members at 700 and 20 set both flags and the group stays, while 700 and 650 set only evict and
// both go. Members that are not resident set neither flag, so they cannot hold a group back.
void TextureManager::EvictUnused(uint32_t limit) {
    CriticalSectionLock lock(mLock);
    // Per group: some resident member went unused (evict), some did not (retain, for good).
    bool evict[kNumStreamingGroups] = {};
    bool retain[kNumStreamingGroups] = {};
    // The two arrays can differ in length; a record without a stream entry is never resident, so
    // stopping at the shorter one misses nothing.
    const size_t count = std::min(mResources.size(), mStreams.size());
    for (size_t handle = 0; handle < count; ++handle) {
        const StreamRecord& stream = mStreams[handle];
        if (!stream.resident || !mResources[handle].mResource) continue;
        const bool unused = stream.idle >= limit;
        if (stream.group < 0) {
            if (unused) Evict(static_cast<ResourceHandle>(handle));
        } else if (!unused) {
            retain[stream.group] = true;
        } else {
            evict[stream.group] = true;
        }
    }
    for (int32_t group = 0; group < kNumStreamingGroups; ++group) {
        if (!evict[group] || retain[group]) continue;
        // The check is repeated because the list also holds members without a full texture.
        // Evicting one in state 2 would reset it to 0, and CompleteAsyncLoad would then throw away
        // the bytes being read for it.
        for (ResourceHandle member : mGroupMembers[group])
            if (mStreams[member].resident && mResources[member].mResource) Evict(member);
    }
}

void TextureManager::CountIdleUpdates() {
    CriticalSectionLock lock(mLock);
    const size_t count = std::min(mResources.size(), mStreams.size());
    for (size_t handle = 0; handle < count; ++handle) {
        StreamRecord& stream = mStreams[handle];
        // Counts updates, not time, and only while the full texture is there; other records keep
        // their count unchanged.
        if (stream.resident && mResources[handle].mResource) ++stream.idle;
    }
}

void TextureManager::CompleteAsyncLoad(const char* name, const std::vector<uint8_t>& bytes) {
    CriticalSectionLock lock(mLock);
    // The record is found again by name, ignoring case, because it may have been released while
    // the file was being read. A slot since reused under another name therefore does not receive
    // these bytes.
    auto found = mNameMap.find(HashStringNoCase(name));
    if (found == mNameMap.end()) return;
    const ResourceHandle handle = found->second.mHandle;
    StreamRecord& stream = Stream(handle);
    // A second completion for the same name finds state 3 and stops here, so a texture already in
    // use is not replaced.
    if (stream.state != kTextureRequested) return;
    HWTexture* texture = MakeTextureFromFile(mRenderer, bytes.data(), bytes.size(), name, false);
    ORVU_ASSERT(texture);
    if (!texture) return;
    // The new texture exists before the old pointer is deleted, so a failure above leaves the
    // record untouched. Deleting null is harmless.
    delete mResources[handle].mResource;
    mResources[handle].mResource = texture;
    stream.state = kTextureResident;
    stream.resident = true;
    OnLoad(texture);
}

void TextureManager::ClearAsyncTextureLoader() {
    CriticalSectionLock lock(mLock);
    SetAsyncTextureLoader(nullptr);
}

int TextureManager::GetStreamState(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    return handle < mStreams.size() ? mStreams[handle].state : kTextureEvicted;
}

bool TextureManager::IsResident(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    return handle < mStreams.size() && mStreams[handle].resident;
}

uint32_t TextureManager::GetIdleCount(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    return handle < mStreams.size() ? mStreams[handle].idle : 0;
}

bool TextureManager::PrintTextureInfo(const char* fileName) {
    std::string text = "Filename,Size,Num_Mips,RefCount\n";
    {
        // The whole text is built under the lock and written after it is released, so slow file
        // output does not hold up fetches.
        CriticalSectionLock lock(mLock);
        for (const Resource& rec : mResources) {
            if (rec.mRefCount <= 0 || !rec.mResource) continue;
            uint32_t size = 0;
            for (const HWTexture::Mip& level : rec.mResource->Mips()) size += level.mDataSize;
            char line[512];
            std::snprintf(line, sizeof line, "%s,%u,%d,%d\n", rec.mName.c_str(), size,
                          static_cast<int>(rec.mResource->NumMips()), rec.mRefCount);
            text += line;
        }
    }
    // The file goes where the scripts' own io.open(file, "w") would put it.
    const bool toFile = fileName && *fileName;
    FileHandle* handle = nullptr;
    const bool allowed = toFile && PathPolicy::IsDataPath(fileName);
    if (toFile && !allowed)
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "[Render] refusing to write texture info to %s", fileName);
    if (allowed) {
        handle = OrvuFile::OpenWriteStreamOn(fileName, kFileModeBinary, "DEV");
        // The stream is usable only once its open has finished, hence the wait. A failed open is
        // closed and set to null, which sends the text to the standard output below.
        if (OrvuFile::WaitForFile(handle) != kFileStatusReady) {
            OrvuFile::Close(handle);
            handle = nullptr;
        }
    }
    if (!handle) {
        if (allowed) LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "[Render] cannot write texture info to %s", fileName);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        // Null or "" asked for the standard output, so that counts as success; a refused or
        // unopened path gets its text here too but answers false.
        return !toFile;
    }
    OrvuFile::Write(handle, static_cast<uint32_t>(text.size()), text.data());
    // The count is taken before Close gives up the handle; a short write makes the result false.
    const bool written = OrvuFile::GetLastReadCount(handle) == text.size();
    OrvuFile::Close(handle);
    return written;
}

void TextureManager::PrintLoadedTextureInfo() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Name, Width, Height, Mips, DataSize, altDatasize");
    CriticalSectionLock lock(mLock);
    uint64_t total = 0;
    const size_t count = mResources.size();
    for (size_t handle = 0; handle < count; ++handle) {
        const Resource& rec = mResources[handle];
        const HWTexture* full = rec.mRefCount > 0 ? rec.mResource : nullptr;
        const HWTexture* low = rec.mRefCount > 0 && handle < mStreams.size() ? mStreams[handle].placeholder : nullptr;
        const HWTexture* shown = full ? full : low;
        if (!shown) continue;
        const uint32_t fullSize = full ? full->DataSize() : 0;
        const uint32_t lowSize = low ? low->DataSize() : 0;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%5d - %s, %d, %d, %d - %d - %d", static_cast<int>(handle),
            rec.mName.c_str(), static_cast<int>(shown->Width()), static_cast<int>(shown->Height()),
            static_cast<int>(shown->NumMips()), static_cast<int>(fullSize), static_cast<int>(lowSize));
        // Full texture and placeholder both count: 3145728 and 524288 bytes add up to 3.50 MB. A
        // placeholder shared by several records is added once for each of them.
        total += uint64_t{fullSize} + lowSize;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "= (calculated) %03.2f MB - (display) %03.2f",
        static_cast<double>(total) / 1048576.0, 0.0);
}
