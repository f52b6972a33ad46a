#pragma once
// Textures by handle: the renderer's frame-delayed "TEX" manager. Render targets, video planes
// and textures built in memory are added to it; texture files load by name on a device that
// keeps textures (a device without them answers LoadTexture with INVALID_RESOURCE_HANDLE and
// opens nothing).
//
// Texture streaming ([MISC] texture_streaming): a streamed texture first holds only a small
// low-resolution placeholder (state 1). The first fetch for drawing asks the loader threads for
// the full texture (state 2); its completion makes it resident (state 3). A resident texture no
// fetch has asked for in kEvictionLimit updates is dropped again (state 0), the placeholder kept,
// and the next fetch asks anew. Textures of one streaming group (scripts fill the groups by name)
// are asked for, counted and dropped together. Dynamic-archive records (kind 2) share their
// placeholder, the animation manager's transparent texture, so theirs is never deleted with them.
//
// Every record change takes the manager lock: fetches come from the render thread and the
// simulation, loads from the main and simulation threads, the update step from the render thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "renderlib/framedelayedresourcemanager.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturerequests.h"

// A texture made from the bytes of a texture file: the header and mip table are checked against
// the bytes, then the renderer makes the device texture from the pixel data (one small level when
// streamed). Null (logged with the name) when the bytes make no texture.
HWTexture* MakeTextureFromFile(Renderer* renderer, const uint8_t* bytes, size_t size, const char* name, bool stream);

enum TextureStreamState : int {
    kTextureEvicted = 0,    // a resident texture dropped again (or a record not streamed)
    kTextureLoaded = 1,     // loaded: the placeholder alone when streamed
    kTextureRequested = 2,  // the loader threads are reading the full texture
    kTextureResident = 3,   // the full texture the loader brought in
};

class TextureManager : public FrameDelayedResourceManager<HWTexture> {
public:
    // Updates a resident texture may go unfetched before it is dropped: 10 seconds of 60 frames.
    static constexpr uint32_t kEvictionLimit = 10 * 60;
    static constexpr int32_t kNumStreamingGroups = 64;

    explicit TextureManager(Renderer* renderer) : FrameDelayedResourceManager<HWTexture>(renderer) {
        SetManagerName("Texture");
    }
    ~TextureManager() override;
    const char* GetTypeName() const override { return "TEX"; }

    // The process-wide texture streaming setting, set once at start-up.
    static void SetStreamingEnabled(bool enabled);
    static bool IsStreamingEnabled();

    using FrameDelayedResourceManager<HWTexture>::Load;
    // The texture of a file, streamed (a kind-1 request) while streaming is on; errors reported.
    // INVALID_RESOURCE_HANDLE when it cannot be loaded or the device keeps no textures.
    ResourceHandle LoadTexture(const char* name);
    // Load of the resource manager for a new record in state 1 with its group: with a request
    // and streaming on, the loaded object (loaded small when stream is set) is the placeholder.
    ResourceHandle Load(const char* name, bool report, bool stream, const TextureLoadRequest* request);
    // An unnamed record (render-target textures, video planes); INVALID_RESOURCE_HANDLE for null.
    ResourceHandle AddTexture(HWTexture* texture) { return Add(texture); }
    // Registers a texture made elsewhere under a name. A known name gains a user (logged) and
    // the offered texture is deleted, unless it is the shared placeholder of a kind-2 request.
    // With a request the texture is the record's placeholder until the request completes.
    // INVALID_RESOURCE_HANDLE for no texture.
    ResourceHandle AddNamed(HWTexture* texture, const char* name, const TextureLoadRequest* request);
    // AddNamed of the texture made from the bytes of a texture file (streamed with a request). A
    // name already registered just gains a user, and no second texture is made: one that waited
    // for its device object would be deleted before it got it.
    ResourceHandle AddNamedFromFile(const uint8_t* bytes, size_t size, const char* name,
                                    const TextureLoadRequest* request);
    // The texture to draw with, and the record counts as used. With streaming on, a record without
    // its full texture answers its placeholder and, unless noStream, asks the loader for the full
    // one once; the rest of its group is fetched alike. With streaming off a texture dropped
    // meanwhile is read again at once. Null for INVALID_RESOURCE_HANDLE, an out-of-range handle or
    // a free slot; null for a live record is reported ("result").
    HWTexture* GetTexture(ResourceHandle handle, bool noStream = false);
    void ReleaseTexture(ResourceHandle handle) { Release(handle); }

    // The streaming update of one frame, while the loader exists: drops what went unused for
    // kEvictionLimit updates, counts one more update for every resident texture and completes what
    // the loader threads have read.
    void ProcessAsyncTextureLoads();
    // Drops every resident texture fetched limit or more updates ago; a group goes only when every
    // resident member did, and then whole.
    void EvictUnused(uint32_t limit);
    // One more update for every resident texture.
    void CountIdleUpdates();
    // The loader threads have read the bytes of the named texture: a record waiting for them
    // (state 2) gets its texture (state 3, resident); bytes that make no texture are reported
    // ("texture") and the record keeps waiting. Anything else drops the bytes.
    void CompleteAsyncLoad(const char* name, const std::vector<uint8_t>& bytes);
    // Clears the process's loader under this manager's lock, so that no fetch is still handing it
    // a request when it goes.
    void ClearAsyncTextureLoader();

    // The record's state, resident flag and idle count (0, false and 0 for no record).
    int GetStreamState(ResourceHandle handle);
    bool IsResident(ResourceHandle handle);
    uint32_t GetIdleCount(ResourceHandle handle);

    // "Filename,Size,Num_Mips,RefCount" and one "%s,%u,%d,%d" line per full texture, written as
    // the scripts' io.open(file, "w") writes (a data path), or to the standard output for null,
    // "", a path outside the data folder or a file that does not open. False when it was not
    // written where asked.
    bool PrintTextureInfo(const char* fileName);
    // Logs "Name, Width, Height, Mips, DataSize, altDatasize", a line per texture and the total.
    void PrintLoadedTextureInfo();

    // Streaming groups by texture name hash; a record takes its group when it is loaded or added
    // by name. A group outside -1 (none) to 63 is refused (logged).
    void SetStreamingGroup(uint32_t nameHash, int32_t group);
    // -1 when the texture is in no group.
    int32_t GetStreamingGroup(uint32_t nameHash);

protected:
    // Reads the texture file (a data path) and makes its texture; "Could not load texture %s"
    // when that fails.
    HWTexture* DoLoad(const char* name, bool stream, bool report) override;
    // Frees the texture and, unless it is a kind-2 record's shared one, the placeholder.
    void DoUnload(ResourceHandle handle) override;

private:
    struct StreamRecord {
        HWTexture* placeholder = nullptr;  // the low-resolution texture
        bool resident = false;
        int state = kTextureEvicted;
        uint32_t idle = 0;
        TextureLoadRequest request;  // kind 0: not streamed
        int32_t group = -1;
    };
    // Under the lock.
    StreamRecord& Stream(ResourceHandle handle);
    int32_t GroupOf(uint32_t nameHash) const;
    void JoinGroup(ResourceHandle handle, int32_t group);
    HWTexture* Fetch(ResourceHandle handle, bool noStream, bool wholeGroup);
    void Evict(ResourceHandle handle);

    std::map<uint32_t, int32_t> mStreamingGroups;
    std::vector<StreamRecord> mStreams;  // by handle, beside the base's records
    std::vector<ResourceHandle> mGroupMembers[kNumStreamingGroups];
};
