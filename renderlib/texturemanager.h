#pragma once
// Textures by handle. Without a graphics device (a headless process) a texture is the record of
// its file: it loads when the file exists in the data file system, with no pixels behind it.
#include <cstdint>
#include <map>
#include <vector>

#include "util/resourcemanager.h"

struct Texture {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t mips = 0;
    uint32_t dataSize = 0;
    uint32_t altDataSize = 0;
};

class TextureManager : public ResourceManager<Texture> {
public:
    TextureManager() { SetManagerName("Texture"); }
    const char* GetTypeName() const override { return "TEXTURE"; }

    // Loads or finds the texture of a file; INVALID_RESOURCE_HANDLE when it cannot be loaded.
    ResourceHandle LoadTexture(const char* file, int report, int option) {
        return Load(file, report != 0, option != 0);
    }
    void ReleaseTexture(ResourceHandle handle) { Release(handle); }
    // The loader thread has read the bytes of the named texture.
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

private:
    std::map<uint32_t, int32_t> mStreamingGroups;
};
