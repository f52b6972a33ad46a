// Texture atlases: the description's folder-relative texture, elements sorted for look-up,
// deferred textures, the "images/global.tex" stand-in and the manager's warnings.
#include <gtest/gtest.h>

#include "renderlib/atlasmanager.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/recording_renderer.h"
#include "tools/animarchive/animarchive.h"

namespace {

// A valid 4 by 4 texture with all channels full, returned as a string because WriteData takes one.
std::string Texture() {
    const std::vector<uint8_t> bytes = animarchive::EncodeRgbaTexture(4, 4, 0xFFFFFFFFu);
    return std::string(bytes.begin(), bytes.end());
}

class AtlasTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        // ui.tex exists both in images/ and at the root, so a test can tell by the handle which of
        // the two an atlas picked.
        WriteData("images/ui.tex", Texture());
        WriteData("ui.tex", Texture());
        WriteData("images/global.tex", Texture());
        WriteData("images/ui.xml", Xml("ui.tex"));
    }
    // b.tex comes first and a.tex appears twice, so the tests can see that duplicates are kept and
    // that look-up does not depend on unique names.
    static std::string Xml(const std::string& texture) {
        return "<Atlas><Texture filename=\"" + texture +
               "\"/><Elements>"
               "<Element name=\"b.tex\" u1=\"0.5\" v1=\"0\" u2=\"1\" v2=\"0.5\"/>"
               "<Element name=\"a.tex\" u1=\"0\" v1=\"0\" u2=\"0.5\" v2=\"0.5\"/>"
               "<Element name=\"a.tex\" u1=\"0\" v1=\"0.5\" u2=\"0.5\" v2=\"1\"/>"
               "</Elements></Atlas>";
    }
    // Declared before the atlas manager, which keeps its address; members are destroyed in reverse
    // order, so the renderer goes last.
    testsupport::RecordingRenderer renderer;
    AtlasManager atlases{&renderer};
};

TEST_F(AtlasTest, LoadsTheTextureBesideTheDescriptionAndSortsElements) {
    // The second argument asks for errors to be reported, the third for the texture to be deferred
    // until it is first asked for.
    const ResourceHandle h = atlases.Load("images/ui.xml", true, false);
    ASSERT_NE(h, INVALID_RESOURCE_HANDLE);
    Atlas& atlas = *atlases.GetResource(h);
    TextureManager& textures = *renderer.GetTextureManager();
    EXPECT_EQ(atlas.GetTextureHandle(&textures), textures.FindHandle(HashStringNoCase("images/ui.tex")));
    ASSERT_EQ(atlas.GetElements().size(), 3u);
    // The order is by name hash, not by name. The two a.tex entries have equal hashes and end up
    // side by side, which this comparison accepts.
    EXPECT_TRUE(std::is_sorted(atlas.GetElements().begin(), atlas.GetElements().end(),
                               [](auto& a, auto& b) { return a.mName.GetHash() < b.mName.GetHash(); }));
    const Atlas::Element* b = atlas.FindElement(HashStringNoCase("b.tex"));
    ASSERT_NE(b, nullptr);
    // The first UV parameter is u1, which is 0.5 for b.tex in the description.
    EXPECT_EQ(b->mUVParams[0], 0.5f);
    EXPECT_NE(atlas.FindElement(HashStringNoCase("a.tex")), nullptr) << "one of the two";
    EXPECT_EQ(atlas.FindElement(HashStringNoCase("c.tex")), nullptr);
    EXPECT_TRUE(atlases.AtlasContains(HashStringNoCase("images/ui.xml"), HashStringNoCase("a.tex")));
    // This was the atlas's last reference, so its texture goes with it and the name can no longer
    // be found.
    atlases.Release(h);
    EXPECT_EQ(textures.FindHandle(HashStringNoCase("images/ui.tex")), INVALID_RESOURCE_HANDLE);

    // Without a folder the file name is used as it stands.
    WriteData("top.xml", Xml("ui.tex"));
    const ResourceHandle top = atlases.Load("top.xml", true, false);
    EXPECT_EQ(atlases.GetResource(top)->GetTextureHandle(&textures), textures.FindHandle(HashStringNoCase("ui.tex")));
    atlases.Release(top);
}

TEST_F(AtlasTest, DeferredTexturesAndMissingOnes) {
    TextureManager& textures = *renderer.GetTextureManager();
    const ResourceHandle global = textures.LoadTexture("images/global.tex");
    // Deferred: no texture until asked; released before that, none to give back.
    ResourceHandle h = atlases.Load("images/ui.xml", true, true);
    EXPECT_EQ(textures.FindHandle(HashStringNoCase("images/ui.tex")), INVALID_RESOURCE_HANDLE);
    // The atlas never took a texture, so releasing it must not release one either.
    atlases.Release(h);
    h = atlases.Load("images/ui.xml", true, true);
    Atlas& atlas = *atlases.GetResource(h);
    EXPECT_EQ(atlas.GetPendingTexturePath(), "images/ui.tex");
    // The first request loads the pending path; the second must return the same handle.
    const ResourceHandle loaded = atlas.GetTextureHandle(&textures);
    EXPECT_NE(loaded, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(atlas.GetTextureHandle(&textures), loaded);
    atlases.Release(h);

    // A missing texture: the global stand-in when errors are reported, a failed atlas otherwise.
    WriteData("images/lost.xml", Xml("lost.tex"));
    const ResourceHandle lost = atlases.Load("images/lost.xml", true, false);
    ASSERT_NE(lost, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(atlases.GetResource(lost)->GetTextureHandle(&textures), global);
    EXPECT_TRUE(atlases.AtlasContains(HashStringNoCase("images/lost.xml"), HashStringNoCase("b.tex")));
    atlases.Release(lost);
    EXPECT_NE(textures.GetResource(global), nullptr) << "the stand-in's own reference is kept";
    EXPECT_EQ(atlases.Load("images/lost.xml", false, false), INVALID_RESOURCE_HANDLE);
    // A deferred texture that fails is not tried again.
    const ResourceHandle deferred = atlases.Load("images/lost.xml", true, true);
    EXPECT_EQ(atlases.GetResource(deferred)->GetTextureHandle(&textures), INVALID_RESOURCE_HANDLE);
    // With the file now in place a second attempt would succeed, so the invalid handle below
    // proves that none is made.
    WriteData("images/lost.tex", Texture());
    EXPECT_EQ(atlases.GetResource(deferred)->GetTextureHandle(&textures), INVALID_RESOURCE_HANDLE);
    atlases.Release(deferred);
    textures.ReleaseTexture(global);
}

TEST_F(AtlasTest, BadDescriptionsAndUnknownAtlases) {
    // Only XML that does not parse fails the load. A missing root, texture or element list just
    // leaves that part of the atlas empty.
    struct Case {
        const char* what;
        std::string xml;
        bool loads;
        size_t elements;
    } cases[] = {
        {"malformed", "<Atlas><Elements>", false, 0},
        {"no Atlas", "<Other/>", true, 0},
        {"no Texture", "<Atlas><Elements><Element name=\"a\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/></Elements></Atlas>",
         true, 1},
        {"no Elements", "<Atlas><Texture filename=\"ui.tex\"/></Atlas>", true, 0},
    };
    for (const Case& c : cases) {
        WriteData("images/case.xml", c.xml);
        const ResourceHandle h = atlases.Load("images/case.xml", false, false);
        EXPECT_EQ(h != INVALID_RESOURCE_HANDLE, c.loads) << c.what;
        if (h == INVALID_RESOURCE_HANDLE) continue;
        EXPECT_EQ(atlases.GetResource(h)->GetElements().size(), c.elements) << c.what;
        // The cases share one path, so each atlas is released before the next description is
        // loaded under the same name.
        atlases.Release(h);
    }
    EXPECT_FALSE(atlases.Load("images/none.xml", true, false) != INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("Could not load atlas images/none.xml"));
    // An atlas that is not loaded contains nothing: the answer is false with a warning, whichever
    // element is asked for.
    EXPECT_FALSE(atlases.AtlasContains(HashStringNoCase("images/none.xml"), 0));
    EXPECT_TRUE(log.Contains("WARNING! Invalid resource handle for atlas"));
}

}  // namespace
