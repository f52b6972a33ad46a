#pragma once
// The requests the texture loader thread runs: each reads the bytes of one texture on the loader
// thread (DoJob) and hands them to its texture manager on the thread that processes the loader's
// results (Complete). Kind 1 reads a texture file, kind 2 an atlas member of an animation
// archive's ".dyn" file, kind 3 an atlas member of the archive itself.
#include <cstdint>
#include <string>
#include <vector>

class TextureManager;

enum TextureRequestKind : int {
    kTextureRequestFile = 1,
    kTextureRequestDynamic = 2,
    kTextureRequestArchive = 3,
};

// What a streamed texture record keeps to load itself later: the kind and, for kinds 2 and 3,
// the atlas member's name and the archive's path.
struct TextureLoadRequest {
    int kind = 0;
    std::string atlasName;
    std::string archivePath;
};

class AsyncTextureLoadRequest {
public:
    AsyncTextureLoadRequest(TextureManager* manager, std::string textureName)
        : mManager(manager), mTextureName(std::move(textureName)) {}
    virtual ~AsyncTextureLoadRequest() = default;
    AsyncTextureLoadRequest(const AsyncTextureLoadRequest&) = delete;
    AsyncTextureLoadRequest& operator=(const AsyncTextureLoadRequest&) = delete;

    // Fills the buffer; on the loader thread, touching only the request and the file layer. A
    // source that cannot be read leaves the buffer empty.
    virtual void DoJob() = 0;
    // Passes the name and the bytes to the texture manager's completion.
    virtual void Complete();

    const std::string& GetTextureName() const { return mTextureName; }
    const std::vector<uint8_t>& GetBuffer() const { return mBuffer; }

protected:
    std::vector<uint8_t> mBuffer;
    TextureManager* mManager;
    std::string mTextureName;
};

// Kind 1: the texture file of the texture's name, read whole. A file that is missing (or a path
// outside the data folder) logs "File not found %s" and is reported.
class FileTextureRequest : public AsyncTextureLoadRequest {
public:
    using AsyncTextureLoadRequest::AsyncTextureLoadRequest;
    void DoJob() override;
};

// Kind 2: the atlas member of the archive's ".dyn" file, unscrambled unless stored plainly.
class DynamicTextureRequest : public AsyncTextureLoadRequest {
public:
    DynamicTextureRequest(TextureManager* manager, std::string textureName, const TextureLoadRequest& request)
        : AsyncTextureLoadRequest(manager, std::move(textureName)),
          mArchivePath(request.archivePath),
          mAtlasName(request.atlasName) {}
    void DoJob() override;

private:
    std::string mArchivePath;
    std::string mAtlasName;
};

// Kind 3: the atlas member of the archive itself.
class ArchiveTextureRequest : public AsyncTextureLoadRequest {
public:
    ArchiveTextureRequest(TextureManager* manager, std::string textureName, const TextureLoadRequest& request)
        : AsyncTextureLoadRequest(manager, std::move(textureName)),
          mAtlasName(request.atlasName),
          mArchivePath(request.archivePath) {}
    void DoJob() override;

private:
    std::string mAtlasName;
    std::string mArchivePath;
};

// The ".dyn" file of an archive read into bytes and unscrambled unless it begins with "PK".
// False when it cannot be read, logged as "AnimationFile::LoadDynamicTextures Failed to open %s".
bool ReadDynamicFile(const std::string& archivePath, std::vector<uint8_t>& bytes);
// The member of that name of a zip held in bytes; false when there is none or it is damaged.
bool ReadArchiveMember(const std::vector<uint8_t>& archive, const std::string& member, std::vector<uint8_t>& bytes);
