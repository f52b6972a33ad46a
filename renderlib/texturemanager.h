#pragma once
// Textures by handle: the renderer's frame-delayed "TEX" manager. Render targets, video planes
// and textures built in memory are added to it; texture files load by name on a device that
// keeps textures (a device without them answers LoadTexture with INVALID_RESOURCE_HANDLE and
// opens nothing).
//
// Texture streaming: a record may start with only a placeholder and a load request; the first
// fetch for drawing issues the request to the loader thread (state 2) and the completion
// stores the real texture (state 3). Dynamic-archive records (kind 2) share the placeholder, the
// animation manager's transparent texture, so theirs is never deleted with them.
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

enum TextureLoadState : int {
    kTextureNotRequested = 1,  // a placeholder and a request not yet issued
    kTextureRequested = 2,
    kTextureLoaded = 3,
};

class TextureManager : public FrameDelayedResourceManager<HWTexture> {
public:
    explicit TextureManager(Renderer* renderer) : FrameDelayedResourceManager<HWTexture>(renderer) {
        SetManagerName("Texture");
    }
    ~TextureManager() override;
    const char* GetTypeName() const override { return "TEX"; }

    // The process-wide texture streaming setting ([MISC] texture_streaming).
    static void SetStreamingEnabled(bool enabled);
    static bool IsStreamingEnabled();

    // Finds or loads the texture of a file; INVALID_RESOURCE_HANDLE when it cannot be loaded or
    // the device keeps no textures.
    ResourceHandle LoadTexture(const char* file, int report = 1, int option = 0);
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
    // The texture to draw with: with streaming on, a record that has only its placeholder answers
    // the placeholder and, unless noRequest, issues its request once. Null for
    // INVALID_RESOURCE_HANDLE, an out-of-range handle or a free slot.
    HWTexture* GetTexture(ResourceHandle handle, bool noRequest = false);
    // 0 for a handle without a streamed record.
    int GetLoadState(ResourceHandle handle);
    void ReleaseTexture(ResourceHandle handle) { Release(handle); }
    // The loader thread has read the bytes of the named texture: a record waiting for them
    // (state 2) gets its texture (state 3); bytes that make no texture are reported ("texture")
    // and the record keeps waiting. Anything else drops the bytes.
    void CompleteAsyncLoad(const char* name, const std::vector<uint8_t>& bytes);

    // "Filename,Size,Num_Mips,RefCount" and one "%s,%u,%d,%d" line per texture, into the file
    // (a path in the data folder) or, for null or "", to the standard output. False when the
    // file is refused or cannot be written.
    bool PrintTextureInfo(const char* fileName);
    // Logs "Name, Width, Height, Mips, DataSize, altDatasize" and one line per loaded texture.
    void PrintLoadedTextureInfo();

    // Streaming groups by texture name hash.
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
        int state = 0;
        HWTexture* placeholder = nullptr;
        TextureLoadRequest request;  // kind 0: none
    };
    StreamRecord& Stream(ResourceHandle handle);

    std::map<uint32_t, int32_t> mStreamingGroups;
    std::vector<StreamRecord> mStreams;  // by handle, beside the base's records
};
