#pragma once
// A texture atlas: one texture holding many named images, described by a small XML file
// (<Atlas><Texture filename="..."/><Elements><Element name="..." u1 v1 u2 v2/></Elements></Atlas>)
// whose texture path is relative to the atlas file's folder. A deferred atlas loads its texture
// on first use.
#include <cstdint>
#include <string>
#include <vector>

#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class TextureManager;

class Atlas {
public:
    struct Element {
        HashedString mName;
        float mUVParams[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // u1, v1, u2, v2
    };

    explicit Atlas(const char* fileName = "") : mFileName(fileName ? fileName : "") {}

    // Parses the description in place (text must be zero-terminated and writable). Without defer
    // the texture loads now; a texture that fails takes "images/global.tex" when errors are
    // reported, and fails the atlas otherwise. False for a malformed document.
    bool LoadXMLData(char* text, TextureManager* textures, bool deferTexture, bool reportErrors);

    // The element of that name hash, or null; one of them when names repeat.
    const Element* FindElement(uint32_t nameHash) const;
    // The texture, loading a deferred one on the first call (a failed load is not retried).
    ResourceHandle GetTextureHandle(TextureManager* textures);
    void ReleaseTexture(TextureManager* textures);

    const std::string& GetFileName() const { return mFileName; }
    const std::string& GetPendingTexturePath() const { return mPendingTexture; }
    bool IsTextureResolved() const { return mTextureResolved; }
    const std::vector<Element>& GetElements() const { return mElements; }
    // Adds an element (kept sorted by name hash).
    void AddElement(const Element& element);

private:
    std::string mFileName;
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    std::vector<Element> mElements;  // sorted by name hash
    std::string mPendingTexture;
    bool mTextureResolved = false;
};
