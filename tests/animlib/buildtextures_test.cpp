// Build textures: naming, units, dynamic archives with and without streaming, and what the
// renderer receives.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "animlib/animmanager.h"
#include "renderlib/asynctextureloader.h"
#include "renderlib/dyntexturefile.h"
#include "renderlib/effectmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/texturefileheader.h"
#include "renderlib/texturemanager.h"
#include "support/anim_fixture.h"
#include "support/object_device.h"
#include "support/recording_renderer.h"

namespace {

using testsupport::RecordingRenderer;

// Loads animation archives written by the test itself and checks which texture handle each build
// ends up with and what the renderer is told to bind. The fixture writes the files, makes an
// AnimManager on a RecordingRenderer, and LoadSample turns a list of atlases into an archive, with
// or without a ".dyn" file beside it. Tests then compare the build's handles with names looked up
// in the TextureManager and with the recorded stages. Streaming is a static switch shared by the
// whole process, so SetUp and TearDown both turn it off. The closing test uses no fixture: it runs
// the sample data folder through a plain Renderer.
class BuildTexturesTest : public animtest::AnimArchiveTest {
protected:
    // The transparent texture and the effects are written first because InitRenderResources looks
    // them up; a manager made earlier would have nothing to find.
    void SetUp() override {
        AnimArchiveTest::SetUp();
        TextureManager::SetStreamingEnabled(false);
        const std::vector<uint8_t> trans = animarchive::EncodeRgbaTexture(2, 2, 0);
        WriteData("images/trans.tex", std::string(trans.begin(), trans.end()));
        // Just the plain effects exist here. The haunted and holo variants are left out, so
        // InitRenderResources has to fall back for them and still return true.
        for (const char* effect : {"anim", "anim_fade", "anim_bloom"}) {
            const std::vector<uint8_t> bytes = animarchive::EncodeAnimEffect(effect);
            WriteData(std::string("shaders/") + effect + ".qsh", std::string(bytes.begin(), bytes.end()));
        }
        anims = std::make_unique<AnimManager>(&renderer);
        EXPECT_TRUE(anims->InitRenderResources());
    }
    void TearDown() override {
        // The manager holds a pointer to the renderer, so it goes first, while the renderer and
        // the base fixture's set-up still stand.
        anims.reset();
        TextureManager::SetStreamingEnabled(false);
        AnimArchiveTest::TearDown();
    }
    // An archive of the sample build with three atlases; the members named in missing left out.
    // With dynamic, the atlases go to its ".dyn" file instead (scrambled).
    AnimBuild* LoadSample(const std::string& path, std::vector<std::string> missing = {}, bool dynamic = false,
                          bool writeDyn = true) {
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 4, 3);
        std::vector<animarchive::Member> atlases;
        // Filtering keeps the order of the remaining atlases; the build itself still names all
        // three, whatever is missing.
        for (animarchive::Member& m : spec.atlases)
            if (std::find(missing.begin(), missing.end(), m.name) == missing.end()) atlases.push_back(m);
        // A dynamic archive carries no atlas members, so its build can get its pixels from the
        // ".dyn" file alone.
        spec.atlases = dynamic ? std::vector<animarchive::Member>{} : atlases;
        WriteMembers(path, animarchive::ArchiveMembers(spec));
        // With writeDyn false the archive is dynamic but its companion file does not exist, which
        // is the failure case. For "anim/dyn.zip" the companion is "anim/dyn.dyn".
        if (dynamic && writeDyn) {
            EXPECT_TRUE(animarchive::WriteDyn(Sub("data/" + DynTextureFile::PathFor(path)), atlases, false));
        }
        // The fixture remembers just the latest handle. A test that loads two archives must copy
        // the first one before the second call, or it can no longer release it.
        handle = anims->Load(path.c_str(), true, dynamic);
        EXPECT_NE(handle, INVALID_RESOURCE_HANDLE);
        // The build in each sample archive has the same name, "sample". With two archives loaded
        // this finds the later one, which the streaming test relies on.
        return anims->FindBuild(HashedString("sample"));
    }
    // Texture names have the form archive:build--member and are hashed without regard to case. The
    // result is INVALID_RESOURCE_HANDLE when no texture is registered under the name, so this also
    // shows that a texture is gone.
    ResourceHandle Named(const std::string& name) { return textures.FindHandle(HashStringNoCase(name)); }

    RecordingRenderer renderer;
    // Refers into the renderer, so it must stay declared after it.
    TextureManager& textures = *renderer.GetTextureManager();
    std::unique_ptr<AnimManager> anims;
    ResourceHandle handle = INVALID_RESOURCE_HANDLE;
};

TEST_F(BuildTexturesTest, AMissingAtlasBindsTheTransparentTextureInItsUnit) {
    AnimBuild* build = LoadSample("anim/hat.zip", {"atlas-1.tex"});
    ASSERT_NE(build, nullptr);
    EXPECT_TRUE(log.Contains("Material file failed to load: anim/hat.zip:sample's atlas-1.tex"));
    // The missing atlas keeps its place in the list. Were it dropped, the third atlas would move
    // to index 1 and the quads that use it would draw from the wrong unit.
    ASSERT_EQ(build->textures.size(), 3u);
    EXPECT_EQ(build->textures[0], Named("anim/hat.zip:sample--atlas-0.tex"));
    EXPECT_EQ(build->textures[1], anims->GetTransTexture());
    EXPECT_EQ(build->textures[2], Named("anim/hat.zip:sample--atlas-2.tex"));
    EXPECT_TRUE(build->texturesLoaded);

    // Units do not simply follow the index: textures 0 and 1 go to units 0 and 1, but texture 2
    // goes to unit 5.
    build->BindTextures(&renderer, 1, 2);
    EXPECT_EQ(renderer.Stage(0), build->textures[0]);
    EXPECT_EQ(renderer.Stage(1), anims->GetTransTexture());
    EXPECT_EQ(renderer.Stage(5), build->textures[2]);
    EXPECT_EQ(renderer.StageFilter(5).mip, MipFilter::Linear);
    EXPECT_EQ(renderer.StageFilter(1).min, TextureFilter::Linear);
    // The atlases are 4 wide and the transparent texture is 2 wide, so this width shows that the
    // atlas's own pixels were loaded.
    EXPECT_EQ(textures.GetTexture(build->textures[2], false)->Width(), 4u);

    // The archive's release gives every texture back, the transparent one included.
    anims->Release(handle);
    EXPECT_EQ(Named("anim/hat.zip:sample--atlas-0.tex"), INVALID_RESOURCE_HANDLE);
    EXPECT_NE(textures.GetTexture(anims->GetTransTexture(), true), nullptr);
}

TEST_F(BuildTexturesTest, TheRendererGetsTheVerticesWithTheAtlasFoldedIntoU) {
    AnimBuild* build = LoadSample("anim/hat.zip");
    // The build makes two buffers in a fixed order, the primary one first; the indices used below
    // depend on it.
    ASSERT_EQ(renderer.buffers.size(), 2u);
    const RecordingRenderer::Buffer& primary = renderer.buffers[0];
    EXPECT_EQ(primary.kind, 9);
    EXPECT_EQ(primary.count, 36u);
    // Sixteen bytes are four floats, position x and y followed by u and v. That is why vertex 13
    // starts at float 13 * 4 = 52.
    EXPECT_EQ(primary.stride, 16u);
    // Vertex 13: the second symbol's first quad, corner (1, -1) at u 1 of atlas 1.
    const float* v = &primary.floats[13 * 4];
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], -1.0f);
    // The atlas number travels inside u: u 1 in atlas 1 arrives as 3, which is twice the atlas
    // number plus u, 2 * 1 + 1.
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(renderer.buffers[1].stride, 24u);
    EXPECT_EQ(renderer.buffers[1].count, 18u);
    // The recorder hands out handles from 0, so 0 is a valid buffer here and must not be taken for
    // "none".
    EXPECT_EQ(build->primaryVertexBuffer, 0u);
    anims->Release(handle);
    EXPECT_EQ(renderer.released, (std::vector<ResourceHandle>{0, 1}));
}

TEST_F(BuildTexturesTest, WithoutStreamingADynamicBuildReadsItsDynFileAtTheFirstBind) {
    AnimBuild* build = LoadSample("anim/dyn.zip", {"atlas-2.tex"}, true);
    ASSERT_NE(build, nullptr);
    EXPECT_FALSE(build->texturesLoaded);
    // Loading the archive does not touch the ".dyn" file; until the first bind the three entries
    // all hold the transparent texture.
    for (ResourceHandle h : build->textures) EXPECT_EQ(h, anims->GetTransTexture());

    build->BindTextures(&renderer, 0, 0);
    // The flag is set although atlas-2 was not found. It means that the file has been read, not
    // that each atlas arrived, so a missing atlas is not looked for again.
    EXPECT_TRUE(build->texturesLoaded);
    EXPECT_EQ(build->textures[0], Named("anim/dyn.zip:sample--atlas-0.tex"));
    EXPECT_EQ(build->textures[1], Named("anim/dyn.zip:sample--atlas-1.tex"));
    EXPECT_EQ(build->textures[2], anims->GetTransTexture());  // not in the .dyn file: kept
    EXPECT_EQ(renderer.Stage(1), build->textures[1]);
    build->BindTextures(&renderer, 0, 0);  // loaded: the file is not read again
    anims->Release(handle);
}

TEST_F(BuildTexturesTest, AMissingDynFileIsLoggedOnEveryBindAndTheTransparentTextureDrawn) {
    AnimBuild* build = LoadSample("anim/dyn.zip", {}, true, false);
    build->BindTextures(&renderer, 0, 0);
    build->BindTextures(&renderer, 0, 0);
    // A failed open leaves texturesLoaded false, so the next bind tries again and logs again: two
    // binds, two messages.
    EXPECT_EQ(log.Count("AnimationFile::LoadDynamicTextures Failed to open anim/dyn.dyn"), 2u);
    EXPECT_EQ(renderer.Stage(0), anims->GetTransTexture());
    EXPECT_FALSE(build->texturesLoaded);

    // An archive already let go loads nothing more, not even its .dyn file.
    anims->Release(handle);
    build->BindTextures(&renderer, 0, 0);
    EXPECT_EQ(log.Count("Failed to open anim/dyn.dyn"), 2u);
}

// Waits (bounded) for the loader to finish every request and completes them.
void WaitForLoads(AsyncTextureLoader& loader, TextureManager& textures, const std::vector<ResourceHandle>& handles) {
    // A steady clock is not moved by changes to the system time, so the bound holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto done = [&] {
        for (ResourceHandle h : handles)
            if (textures.GetStreamState(h) != kTextureResident) return false;
        return true;
    };
    // Finished loads are taken over on this thread by ProcessAsyncQueueResults, so sleeping alone
    // would not get the textures resident. On a timeout the function returns without a word, and
    // the caller's own checks must catch it.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        loader.ProcessAsyncQueueResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(BuildTexturesTest, WithStreamingTheLoaderBringsTheTexturesWhileTheTransparentOneStandsIn) {
    // Must come before the archive is loaded, since SetUp has switched streaming off and loading
    // sets up the texture records.
    TextureManager::SetStreamingEnabled(true);
    AsyncTextureLoader loader;
    SetAsyncTextureLoader(&loader);
    AnimBuild* dynamicBuild = LoadSample("anim/dyn.zip", {}, true);
    // The second LoadSample below overwrites handle, so the dynamic archive's handle is kept here
    // for its release.
    const ResourceHandle dynamicHandle = handle;
    std::vector<ResourceHandle> dynamicTextures = dynamicBuild->textures;
    HWTexture* trans = textures.GetTexture(anims->GetTransTexture(), true);
    for (ResourceHandle h : dynamicTextures) {
        // In spite of its name, kTextureLoaded is the state before any request. A texture goes
        // from there to kTextureRequested and then to kTextureResident, and only the last one has
        // its own pixels to draw.
        EXPECT_EQ(textures.GetStreamState(h), kTextureLoaded);
        EXPECT_EQ(textures.GetTexture(h, true), trans);  // no request yet
        EXPECT_EQ(textures.GetStreamState(h), kTextureLoaded);
        EXPECT_EQ(textures.GetTexture(h, false), trans);  // issues it
        EXPECT_EQ(textures.GetStreamState(h), kTextureRequested);
    }
    WaitForLoads(loader, textures, dynamicTextures);
    for (ResourceHandle h : dynamicTextures) {
        HWTexture* texture = textures.GetTexture(h, false);
        ASSERT_NE(texture, trans);
        EXPECT_EQ(texture->Width(), 4u);
    }
    EXPECT_FALSE(dynamicBuild->texturesLoaded);  // a streamed dynamic build never reads .dyn itself

    // An ordinary archive's atlases stream from the archive (kind 3).
    AnimBuild* build = LoadSample("anim/plain.zip");
    EXPECT_NE(build, dynamicBuild);
    // This lookup is what issues the requests. Without it nothing would become resident and
    // WaitForLoads would run to its ten-second limit.
    for (ResourceHandle h : build->textures) textures.GetTexture(h, false);
    WaitForLoads(loader, textures, build->textures);
    for (ResourceHandle h : build->textures) EXPECT_EQ(textures.GetStreamState(h), kTextureResident);

    // The shared transparent texture survives the release of the kind-2 records.
    anims->Release(dynamicHandle);
    EXPECT_EQ(textures.GetTexture(anims->GetTransTexture(), true), trans);
    anims->Release(handle);
    // The loader is a local of this test, so it is unregistered before it goes out of scope.
    SetAsyncTextureLoader(nullptr);
}

TEST_F(BuildTexturesTest, EffectVariantsFallBackToThePlainEffects) {
    EXPECT_NE(anims->GetEffect(AnimManager::kAnimEffect), INVALID_RESOURCE_HANDLE);
    // A variant falls back to the plain effect of its own family: haunted to the basic one,
    // fade-haunted to fade. Equal handles show that the plain effect is shared.
    EXPECT_EQ(anims->GetEffect(AnimManager::kHauntedEffect), anims->GetEffect(AnimManager::kAnimEffect));
    EXPECT_EQ(anims->GetEffect(AnimManager::kFadeHauntedEffect), anims->GetEffect(AnimManager::kFadeEffect));
    EXPECT_NE(anims->GetEffect(AnimManager::kBloomHauntedEffect), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(
        log.Contains("### ERROR ###: shaders/anim_holo.qsh failed to compile, falling back to shaders/anim.qsh"));
    EXPECT_NE(anims->GetTransTexture(), INVALID_RESOURCE_HANDLE);
}

}  // namespace

namespace {

// The sample data folder's own effects and transparent texture serve the manager.
TEST(AnimManagerSampleData, TheDataFolderHoldsEveryEffectAndTheTransparentTexture) {
    testsupport::TempDir root;
    // Files are read from the real data folder by this path but served to the manager from a copy,
    // so the manager sees nothing beyond the files listed below.
    const std::string data = std::string(GLR_TEST_DATA_DIR) + "/../../data/";
    for (const char* file : {"images/trans.tex", "shaders/anim.qsh", "shaders/anim_fade.qsh",
                             "shaders/anim_haunted.qsh", "shaders/anim_bloom.qsh", "shaders/anim_bloom_haunted.qsh",
                             "shaders/anim_fade_haunted.qsh", "shaders/anim_holo.qsh"})
        root.Write(std::string("data/") + file, testsupport::ReadFile(data + file));
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end for later tests.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.Sub("data").c_str()), 0);
    ASSERT_TRUE(OrvuFile::Initialize(OrvuFile::Settings{}));
    OrvuFile::Mount(new WorkshopFileSystem, "DEV", false);
    {
        // This inner block makes the manager and the renderer go away before OrvuFile::Shutdown,
        // with the manager first because it was declared last.
        testsupport::LogCapture log;
        testsupport::AssertCounter asserts;
        Renderer renderer(std::make_unique<testsupport::ObjectDevice>());
        renderer.CreateResourceManagers();
        AnimManager anims(&renderer);
        EXPECT_TRUE(anims.InitRenderResources());
        for (int e = 0; e < AnimManager::kEffectCount; ++e)
            EXPECT_NE(anims.GetEffect(static_cast<AnimManager::Effect>(e)), INVALID_RESOURCE_HANDLE) << e;
        // Valid handles alone prove little, since a fallback gives one too. A log without error
        // lines shows that each effect came from its own file.
        EXPECT_EQ(log.Count("### ERROR ###"), 0u);
        EXPECT_EQ(asserts.Count(), 0u);
        const std::string trans = testsupport::ReadFile(data + "images/trans.tex");
        TextureFileHeader header;
        std::string error;
        EXPECT_TRUE(ReadTextureFileHeader(reinterpret_cast<const uint8_t*>(trans.data()), trans.size(), header, error))
            << error;
    }
    OrvuFile::Shutdown();
    // Leaves the temporary folder before root, the first local declared, is destroyed.
    ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
