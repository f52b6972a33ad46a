#pragma once
// Textures by handle. Without a graphics device (a headless process) a texture is the record of
// its file: it loads when the file exists in the data file system, with no pixels behind it.
//
// Texture streaming: a record may start with only a placeholder and a load request; the first
// fetch for drawing issues the request to the loader thread (state 2) and the completion
// stores the real texture (state 3). Dynamic-archive records (kind 2) share the placeholder, the
// manager's transparent texture, so theirs is never deleted with them.
#include <cstdint>
#include <map>
#include <vector>

#include "renderlib/texturerequests.h"
#include "util/resourcemanager.h"

struct Texture {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t mips = 0;
    uint32_t dataSize = 0;
    uint32_t altDataSize = 0;
};

// A texture object made from the bytes of a texture file, the header and mip table checked
// against them; null (logged with the name) when they do not make a texture.
Texture* MakeTextureFromFile(const uint8_t* bytes, size_t size, const char* name);

enum TextureLoadState : int {
    kTextureNotRequested = 1,  // a placeholder and a request not yet issued
    kTextureRequested = 2,
    kTextureLoaded = 3,
};

class TextureManager : public ResourceManager<Texture> {
public:
    TextureManager() { SetManagerName("Texture"); }
    ~TextureManager() override;
    const char* GetTypeName() const override { return "TEXTURE"; }

    // The process-wide texture streaming setting ([MISC] texture_streaming).
    static void SetStreamingEnabled(bool enabled);
    static bool IsStreamingEnabled();

    // Registers a texture made elsewhere under a name. A known name gains a user (logged) and
    // the offered texture is deleted, unless it is the shared placeholder of a kind-2 request.
    // With a request the texture is the record's placeholder until the request completes.
    // INVALID_RESOURCE_HANDLE for no texture.
    ResourceHandle AddNamed(Texture* texture, const char* name, const TextureLoadRequest* request);
    // The texture to draw with: with streaming on, a record that has only its placeholder answers
    // the placeholder and, unless noRequest, issues its request once. Null for
    // INVALID_RESOURCE_HANDLE, an out-of-range handle or a free slot.
    Texture* GetTexture(ResourceHandle handle, bool noRequest);
    // 0 for a handle without a streamed record.
    int GetLoadState(ResourceHandle handle);

    // Loads or finds the texture of a file; INVALID_RESOURCE_HANDLE when it cannot be loaded.
    ResourceHandle LoadTexture(const char* file, int report, int option) {
        return Load(file, report != 0, option != 0);
    }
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
    Texture* DoLoad(const char* name, bool option, bool report) override;
    // Frees the texture and, unless it is a kind-2 record's shared one, the placeholder.
    void DoUnload(ResourceHandle handle) override;

private:
    struct StreamRecord {
        int state = 0;
        Texture* placeholder = nullptr;
        TextureLoadRequest request;  // kind 0: none
    };
    StreamRecord& Stream(ResourceHandle handle);

    std::map<uint32_t, int32_t> mStreamingGroups;
    std::vector<StreamRecord> mStreams;  // by handle, beside the base's records
};
