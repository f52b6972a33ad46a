#pragma once
// Textures by handle: the renderer's frame-delayed "TEX" manager. Render targets, video planes
// and textures built in memory are added to it; loading a texture file by name is the client's
// (a device without textures answers INVALID_RESOURCE_HANDLE and opens nothing).
#include <cstdint>
#include <map>

#include "renderlib/framedelayedresourcemanager.h"
#include "renderlib/hwtexture.h"

// How the streamer reloads a texture: kind 1 a plain texture file, 2 a dynamic texture archive
// entry, 3 a zip archive entry, with the loader's data.
struct TextureStreamOptions {
    int32_t mKind = 1;
    void* mData = nullptr;
};

class TextureManager : public FrameDelayedResourceManager<HWTexture> {
public:
    explicit TextureManager(Renderer* renderer) : FrameDelayedResourceManager<HWTexture>(renderer) {
        SetManagerName("Texture");
    }
    const char* GetTypeName() const override { return "TEX"; }

    // Finds or loads the texture of a file; INVALID_RESOURCE_HANDLE when it cannot be loaded.
    ResourceHandle LoadTexture(const char* file, int report = 1, int option = 0);
    // An unnamed record (render-target textures, video planes); INVALID_RESOURCE_HANDLE for null.
    ResourceHandle AddTexture(HWTexture* texture) { return Add(texture); }
    // The texture to draw with; null for INVALID_RESOURCE_HANDLE, an out-of-range handle or a
    // free slot.
    HWTexture* GetTexture(ResourceHandle handle) { return GetResource(handle); }
    void ReleaseTexture(ResourceHandle handle) { Release(handle); }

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
    HWTexture* DoLoad(const char* name, bool option, bool report) override;

private:
    std::map<uint32_t, int32_t> mStreamingGroups;
};
