/*
 * Turns an atlas description into elements sorted by name hash and a texture handle. LoadXMLData
 * either loads the texture at once or keeps its path for GetTextureHandle to load on first use;
 * mTextureResolved tells the two states apart. The atlas holds one reference to its texture, which
 * ReleaseTexture gives back.
 */
#include "renderlib/atlas.h"

#include <algorithm>

#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "util/profiler.h"
#include "util/xmlutil.h"

namespace {

constexpr char kGlobalTexture[] = "images/global.tex";

bool ByHash(const Atlas::Element& a, const Atlas::Element& b) { return a.mName.GetHash() < b.mName.GetHash(); }

}  // namespace

bool Atlas::LoadXMLData(char* text, TextureManager* textures, bool deferTexture, bool reportErrors) {
    ORVU_ASSERT(text);
    rapidxml::xml_document<char> doc;
    if (!ParseXml(doc, text)) return false;
    const size_t slash = mFileName.find_last_of("/\\");
    // The slash is kept: "anim/fire.xml" gives "anim/", and a bare file name gives an empty
    // folder.
    const std::string folder = slash == std::string::npos ? std::string() : mFileName.substr(0, slash + 1);
    const rapidxml::xml_node<char>* atlas = doc.first_node("Atlas");
    // A well-formed document without an Atlas node counts as loaded, with no elements and no
    // texture.
    if (!atlas) return true;

    if (const rapidxml::xml_node<char>* texture = atlas->first_node("Texture")) {
        std::string file;
        GetXmlAttributeString(texture, "filename", file);
        const std::string path = folder + file;
        if (deferTexture) {
            mPendingTexture = path;
        } else {
            ProfileScope zone("Atlas::LoadXMLData -LoadingTexture", __FILE__, __LINE__);
            mTexture = textures ? textures->LoadTexture(path.c_str()) : INVALID_RESOURCE_HANDLE;
            if (mTexture == INVALID_RESOURCE_HANDLE) {
                // Leaves before the elements are read, so a failed atlas has none.
                if (!reportErrors) return false;
                if (textures) {
                    mTexture = textures->FindHandle(HashStringNoCase(kGlobalTexture));
                    // ReleaseTexture gives back a reference whichever texture is held, so the
                    // shared one needs its own taken here.
                    if (mTexture != INVALID_RESOURCE_HANDLE) textures->AddRef(mTexture);
                }
            }
            mTextureResolved = true;
        }
    }

    ProfileScope zone("Atlas::LoadXMLData -Processing", __FILE__, __LINE__);
    if (const rapidxml::xml_node<char>* elements = atlas->first_node("Elements")) {
        size_t count = 0;
        for (auto* e = elements->first_node("Element"); e; e = e->next_sibling("Element")) ++count;
        mElements.resize(count);
        size_t i = 0;
        for (auto* e = elements->first_node("Element"); e; e = e->next_sibling("Element"), ++i) {
            Atlas::Element& element = mElements[i];
            std::string name;
            const bool named = GetXmlAttributeString(e, "name", name);
            ORVU_ASSERT(named);
            element.mName = HashedString(name.c_str());
            static constexpr const char* kUV[4] = {"u1", "v1", "u2", "v2"};
            for (int k = 0; k < 4; ++k) {
                const bool read = GetXmlAttributeFloat(e, kUV[k], element.mUVParams[k]);
                ORVU_ASSERT(read);
            }
        }
        // FindElement searches by halves and AddElement inserts by the same order; both depend on
        // this sort.
        std::sort(mElements.begin(), mElements.end(), ByHash);
    }
    return true;
}

// Finds the first element whose hash is not below the key, then checks that it matches: among
// hashes 10, 20 and 30, key 25 lands on 30 and gives null. The pointer holds only until the
// elements next change.
const Atlas::Element* Atlas::FindElement(uint32_t nameHash) const {
    auto at = std::lower_bound(mElements.begin(), mElements.end(), nameHash,
                               [](const Atlas::Element& e, uint32_t key) { return e.mName.GetHash() < key; });
    return at != mElements.end() && at->mName.GetHash() == nameHash ? &*at : nullptr;
}

void Atlas::AddElement(const Atlas::Element& element) {
    // A new element goes behind those of equal hash, so FindElement keeps returning the earlier
    // one.
    mElements.insert(std::upper_bound(mElements.begin(), mElements.end(), element, ByHash), element);
}

ResourceHandle Atlas::GetTextureHandle(TextureManager* textures) {
    if (mTextureResolved) return mTexture;
    ProfileScope zone("Atlas::GetTextureHandle -LoadingTexture", __FILE__, __LINE__);
    mTexture = textures && !mPendingTexture.empty() ? textures->LoadTexture(mPendingTexture.c_str())
                                                    : INVALID_RESOURCE_HANDLE;
    // Set after a failure too, which is what stops another try.
    mTextureResolved = true;
    mPendingTexture.clear();
    return mTexture;
}

void Atlas::ReleaseTexture(TextureManager* textures) {
    if (mTexture == INVALID_RESOURCE_HANDLE) return;
    if (textures) textures->ReleaseTexture(mTexture);
    // A second release does nothing. mTextureResolved stays set, so GetTextureHandle then returns
    // the invalid handle and does not load again.
    mTexture = INVALID_RESOURCE_HANDLE;
}
