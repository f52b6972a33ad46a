// Animation archives on the dedicated server's null device: the manager sets up its effects but no
// placeholder texture, builds keep one invalid handle per texture they could make, a missing
// member leaves a gap, old builds keep their vertex records, and what the animation state runs on
// (lengths, frame counts, facings) is read as a client reads it.
#include <gtest/gtest.h>

#include <memory>

#include "animlib/animmanager.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "support/anim_fixture.h"
#include "support/flavour_scope.h"
#include "support/recording_renderer.h"
#include "support/test_support.h"

namespace {

// Loads the sample archives through an AnimManager whose Renderer sits on a NullRenderDevice, and
// checks what is still kept when no graphics objects can be made. Load writes an archive with a
// chosen build version and missing members, then returns the file as the manager holds it. The
// handle itself is not passed on, so archives stay loaded until TearDown drops the manager, and a
// test may compare several at once. The last test reads the same archive again through a
// RecordingRenderer to compare both sides.
class ServerAnimationTest : public animtest::AnimArchiveTest {
protected:
    // The transparent texture is written on purpose: when its handle later turns out invalid, the
    // device is the reason and not a missing file. The resource managers must exist before the
    // AnimManager sets up its resources in them.
    void SetUp() override {
        AnimArchiveTest::SetUp();
        TextureManager::SetStreamingEnabled(false);
        const std::vector<uint8_t> trans = animarchive::EncodeRgbaTexture(2, 2, 0);
        WriteData(AnimManager::kTransTextureName, std::string(trans.begin(), trans.end()));
        renderer.CreateResourceManagers();
        ASSERT_TRUE(renderer.Initialize());
        anims = std::make_unique<AnimManager>(&renderer);
        ASSERT_TRUE(anims->InitRenderResources());
    }
    void TearDown() override {
        anims.reset();
        AnimArchiveTest::TearDown();
    }
    // The sample archive (three atlases) with the members named in missing left out.
    const AnimationFile* Load(const std::string& path, uint32_t buildVersion, std::vector<std::string> missing = {},
                              bool placeholders = false) {
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, buildVersion, 3);
        // Removing members from the archive leaves the build's own list of atlas names as it was,
        // so the loader still looks for them.
        std::erase_if(spec.atlases, [&](const animarchive::Member& m) {
            return std::find(missing.begin(), missing.end(), m.name) != missing.end();
        });
        WriteMembers(path, animarchive::ArchiveMembers(spec));
        const ResourceHandle handle = anims->Load(path.c_str(), true, placeholders);
        // Null stands for a failed load. Otherwise the file belongs to the manager, and the
        // pointer must not be used after TearDown resets it.
        return handle == INVALID_RESOURCE_HANDLE ? nullptr : anims->GetResource(handle);
    }

    // Declared before anims, which points to it, so that it is destroyed after it.
    Renderer renderer{std::make_unique<NullRenderDevice>()};
    std::unique_ptr<AnimManager> anims;
};

TEST_F(ServerAnimationTest, TheManagerHasItsEffectsButNoPlaceholderAndReportsNoTextureLookUp) {
    for (int effect = 0; effect < AnimManager::kEffectCount; ++effect)
        EXPECT_NE(anims->GetEffect(static_cast<AnimManager::Effect>(effect)), INVALID_RESOURCE_HANDLE) << effect;
    EXPECT_NE(anims->GetVertexDescription(), INVALID_RESOURCE_HANDLE);
    // SetUp writes no effect files, and still no fallback is reported on this device.
    EXPECT_FALSE(log.Contains("falling back"));
    EXPECT_EQ(anims->GetTransTexture(), INVALID_RESOURCE_HANDLE);
    // The name is not registered either, so the invalid handle does not hide a texture that was
    // created and then ignored.
    EXPECT_EQ(renderer.GetTextureManager()->FindHandle(HashStringNoCase(AnimManager::kTransTextureName)),
              INVALID_RESOURCE_HANDLE);

    // Both objects cover the rest of the test: asserts are counted, and the process counts as a
    // dedicated server, while the two setters run.
    testsupport::AssertCounter asserts;
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    // Neither image has been written. The setters must leave their handles invalid without raising
    // an assert over the failed lookup.
    anims->SetErosionTexture("images/erosion.tex");
    anims->SetHoloTexture("images/holo.tex");
    EXPECT_EQ(anims->GetErosionTexture(), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(anims->GetHoloTexture(), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(ServerAnimationTest, BuildTexturesAreInvalidHandlesAndAMissingMemberLeavesAGap) {
    const AnimationFile* full = Load("anim/full.zip", 5);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full->GetBuild(), nullptr);
    EXPECT_EQ(full->GetBuild()->textures, std::vector<ResourceHandle>(3, INVALID_RESOURCE_HANDLE));
    // Invalid handles still count as loaded, because the archive's members were read.
    EXPECT_TRUE(full->GetBuild()->texturesLoaded);

    // The member to leave out is taken from the first build's own names, so it is sure to be one
    // that the second build asks for.
    const AnimationFile* gap = Load("anim/gap.zip", 5, {full->GetBuild()->atlasNames[1]});
    ASSERT_NE(gap, nullptr);
    // Two entries, not three: with no transparent texture to put in its place, the missing atlas
    // adds no handle. On a renderer that has one, the list keeps its full length.
    EXPECT_EQ(gap->GetBuild()->textures.size(), 2u);
    EXPECT_EQ(log.Count("Material file failed to load: anim/gap.zip:sample's "), 1u);

    // Placeholders read no member: one invalid handle for each texture the build names.
    const AnimationFile* dynamic = Load("anim/dynamic.zip", 5, {}, true);
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(dynamic->GetBuild()->textures, std::vector<ResourceHandle>(3, INVALID_RESOURCE_HANDLE));
    // As on a client, a build loaded with placeholders is not marked as loaded, even though its
    // handles look the same as those of the ordinary archive above.
    EXPECT_FALSE(dynamic->GetBuild()->texturesLoaded);
}

TEST_F(ServerAnimationTest, OldBuildsKeepTheirVertexRecordsAndTheAnimationsReadAsOnTheClient) {
    const AnimationFile* old = Load("anim/old.zip", 4);
    ASSERT_NE(old, nullptr);
    const AnimBuild& build = *old->GetBuild();
    // The null device gives no buffers, so the build's geometry can be checked only through its
    // counts and its kept records.
    EXPECT_EQ(build.secondaryVertexBuffer, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(build.primaryVertexBuffer, INVALID_RESOURCE_HANDLE);
    // Rules out an empty build, for which the size comparison below would hold as 0 == 0.
    EXPECT_GT(build.secondaryVertexCount, 0u);
    EXPECT_EQ(build.secondaryVertices.size(), build.secondaryVertexCount);
    const AnimationFile* current = Load("anim/current.zip", 5);
    ASSERT_NE(current, nullptr);
    // Version 5 keeps no such records, where version 4 above does; the build version decides it.
    EXPECT_TRUE(current->GetBuild()->secondaryVertices.empty());

    // The same archive read on a device with objects, as the client reads it.
    testsupport::RecordingRenderer clientRenderer;
    // Read directly from the file, without a manager, so this copy shares nothing with the
    // server's archives.
    AnimationFile client;
    ASSERT_TRUE(client.LoadFile(&clientRenderer, nullptr, "anim/old.zip", false));
    // Must be fatal: the loop below indexes both lists by the client's count.
    ASSERT_EQ(client.GetAnimations().size(), old->GetAnimations().size());
    for (size_t i = 0; i < client.GetAnimations().size(); ++i) {
        const Animation& mine = old->GetAnimations()[i];
        const Animation& theirs = client.GetAnimations()[i];
        EXPECT_EQ(mine.name, theirs.name);
        EXPECT_EQ(mine.frameCount, theirs.frameCount);
        EXPECT_EQ(mine.frameRate, theirs.frameRate);
        // Exact comparison is right even for fractional values, since both sides read the same
        // bytes.
        EXPECT_EQ(mine.duration, theirs.duration);
        EXPECT_EQ(mine.facingMask, theirs.facingMask);
    }
    EXPECT_EQ(client.GetBuild()->secondaryVertices.size(), build.secondaryVertices.size());
    EXPECT_EQ(client.GetBuild()->frameTotal, build.frameTotal);
}

}  // namespace
