// Builds made from texture atlases: the quads and boxes of the elements, the references and
// scales the manager keeps, and the atlases it cannot have.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "animlib/animmanager.h"
#include "animlib/atlasmanagersource.h"
#include "animlib/atlassource.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/hwtexture.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/prefab.h"
#include "support/anim_fixture.h"
#include "support/recording_renderer.h"
#include "tools/animarchive/animarchive.h"

namespace {

// Atlases by name; one whose object is gone answers its handle but no atlas.
class FakeAtlases : public AtlasSource {
public:
    struct Entry {
        ResourceHandle texture = INVALID_RESOURCE_HANDLE;
        std::vector<AtlasElementRect> elements;
        bool hasObject = true;
    };
    std::map<uint32_t, Entry> atlases;

    ResourceHandle FindAtlas(uint32_t nameHash) override {
        return atlases.count(nameHash) ? static_cast<ResourceHandle>(nameHash % 1000) : INVALID_RESOURCE_HANDLE;
    }
    bool GetAtlas(ResourceHandle atlas, ResourceHandle& texture, std::vector<AtlasElementRect>& elements) override {
        for (const auto& [hash, entry] : atlases)
            if (static_cast<ResourceHandle>(hash % 1000) == atlas && entry.hasObject) {
                texture = entry.texture;
                elements = entry.elements;
                return true;
            }
        return false;
    }
};

class AtlasBuildTest : public animtest::AnimArchiveTest {
protected:
    void SetUp() override {
        AnimArchiveTest::SetUp();
        TextureManager::SetStreamingEnabled(false);
        sheet = textures.AddNamed(new HWTexture(&renderer, 256, 128, PixelFormat::RGBA, TextureType::D2, 0),
                                  "images/hud.tex", nullptr);
        // Elements in name-hash order, as atlases keep them: 64 x 32 pixels, and a zero-wide one.
        std::vector<AtlasElementRect> elements = {{HashedString("button"), 0.0f, 0.0f, 0.25f, 0.25f},
                                                  {HashedString("divider"), 0.5f, 0.5f, 0.5f, 0.75f}};
        std::sort(elements.begin(), elements.end(),
                  [](const auto& a, const auto& b) { return a.name.GetHash() < b.name.GetHash(); });
        atlases.atlases[HashedString("hud").GetHash()] = {sheet, elements, true};
        anims = std::make_unique<AnimManager>(&renderer);
        anims->SetAtlasSource(&atlases);
    }
    void TearDown() override {
        anims.reset();
        textures.ReleaseTexture(sheet);
        AnimArchiveTest::TearDown();
    }

    const BuildFrame& FrameOf(AnimBuild& build, const char* symbol) {
        const BuildFrame* frame = build.FindSymbolFrame(HashedString(symbol).GetHash(), 0);
        EXPECT_NE(frame, nullptr) << symbol;
        return *frame;
    }

    testsupport::RecordingRenderer renderer;
    TextureManager& textures = *renderer.GetTextureManager();
    FakeAtlases atlases;
    ResourceHandle sheet = INVALID_RESOURCE_HANDLE;
    std::unique_ptr<AnimManager> anims;
};

TEST_F(AtlasBuildTest, EachElementBecomesAOneFrameSymbolWithItsQuad) {
    const ResourceHandle handle = anims->CreateBuildFromAtlas("hud", 2.0f);
    ASSERT_NE(handle, INVALID_RESOURCE_HANDLE);
    AnimBuild* build = anims->FindBuild(HashedString("hud"));
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->symbols.size(), 2u);
    EXPECT_EQ(build->vertexCount, 12u);
    EXPECT_EQ(build->textures, std::vector<ResourceHandle>{sheet});
    EXPECT_TRUE(build->texturesLoaded);  // streaming off: no ".dyn" file is looked for
    EXPECT_NE(build->primaryVertexBuffer, INVALID_RESOURCE_HANDLE);

    const BuildFrame& button = FrameOf(*build, "button");
    EXPECT_EQ(button.bounds, AABB(Vector3(-0.5f, -0.25f, 0.0f), Vector3(0.5f, 0.25f, 0.0f)));
    EXPECT_FLOAT_EQ(button.diagonal, std::sqrt(1.25f));
    EXPECT_EQ(button.vertexCount, 6u);
    const std::vector<Vector2> quad(build->vertexPositions.begin() + button.firstVertex,
                                    build->vertexPositions.begin() + button.firstVertex + 6);
    EXPECT_EQ(quad, (std::vector<Vector2>{{-1, -0.5f}, {-1, 0.5f}, {1, 0.5f}, {-1, -0.5f}, {1, 0.5f}, {1, -0.5f}}));

    // No width, no aspect: a flat quad and an empty box instead of infinities.
    const BuildFrame& divider = FrameOf(*build, "divider");
    EXPECT_EQ(divider.bounds, AABB());
    for (uint32_t i = divider.firstVertex; i < divider.firstVertex + 6; ++i)
        EXPECT_EQ(build->vertexPositions[i].y, 0.0f);

    EXPECT_EQ(anims->GetAtlasBuildScale(HashedString("hud").GetHash()), 2.0f);
    anims->Release(handle);
    anims->FlushReleases();
    EXPECT_FALSE(anims->GetCatalogue().HasBuild(HashedString("hud").GetHash()));
    EXPECT_EQ(anims->GetAtlasBuildScale(HashedString("hud").GetHash()), 0.0f);
}

TEST_F(AtlasBuildTest, LaterRequestsShareTheBuildAndReportAnotherScale) {
    const ResourceHandle first = anims->CreateBuildFromAtlas("hud", 2.0f);
    EXPECT_EQ(anims->CreateBuildFromAtlas("hud", 2.0f), first);
    EXPECT_FALSE(log.Contains("different scale"));
    EXPECT_EQ(anims->CreateBuildFromAtlas("hud", 3.0f), first);
    EXPECT_TRUE(log.Contains("Failed at animlib/animmanager.cpp:"));
    EXPECT_TRUE(
        log.Contains("Tried to create build [hud] from atlas but we've already added it at a different scale!"));
    EXPECT_EQ(anims->GetAtlasBuildScale(HashedString("hud").GetHash()), 2.0f);

    // Three references: the build stays until the last goes.
    anims->Release(first);
    anims->Release(first);
    anims->FlushReleases();
    EXPECT_NE(anims->GetResource(first), nullptr);
    EXPECT_TRUE(anims->GetCatalogue().HasBuild(HashedString("hud").GetHash()));
    anims->Release(first);
    anims->FlushReleases();
    EXPECT_FALSE(anims->GetCatalogue().HasBuild(HashedString("hud").GetHash()));

    // The prefab layer reaches the same making.
    PrefabAssetsOf<AnimManager> prefabs(*anims);
    const ResourceHandle held = prefabs.LoadAtlasBuild("hud", 2.0f);
    EXPECT_NE(held, INVALID_RESOURCE_HANDLE);
    EXPECT_NE(anims->FindBuild(HashedString("hud")), nullptr);
    anims->Release(held);
}

// A prefab asking for the build before its atlas is loaded keeps a file without a build under
// the name; asked again once the atlas is there, that very record gets the build, which the
// catalogue, the texture and the vertex buffer follow to the end.
TEST_F(AtlasBuildTest, ABuildAskedForBeforeItsAtlasLoadsIsMadeOnTheSameRecord) {
    const ResourceHandle early = anims->CreateBuildFromAtlas("late", 1.0f);
    ASSERT_NE(early, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(anims->FindBuild(HashedString("late")), nullptr);

    atlases.atlases[HashedString("late").GetHash()] = atlases.atlases[HashedString("hud").GetHash()];
    const ResourceHandle later = anims->CreateBuildFromAtlas("late", 1.0f);
    EXPECT_EQ(later, early);
    AnimBuild* build = anims->FindBuild(HashedString("late"));
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->owner, anims->GetResource(early));
    EXPECT_EQ(build->symbols.size(), 2u);
    EXPECT_EQ(anims->GetAtlasBuildScale(HashedString("late").GetHash()), 1.0f);
    const ResourceHandle buffer = build->primaryVertexBuffer;
    ASSERT_NE(buffer, INVALID_RESOURCE_HANDLE);

    anims->Release(early);
    anims->Release(later);
    anims->FlushReleases();
    EXPECT_FALSE(anims->GetCatalogue().HasBuild(HashedString("late").GetHash()));
    renderer.GetVertexBufferManager()->FlushReleases();
    EXPECT_EQ(renderer.GetVertexBufferManager()->GetResource(buffer), nullptr);
    // The build's reference of the sheet went with it: the fixture's is the last.
    textures.ReleaseTexture(std::exchange(sheet, INVALID_RESOURCE_HANDLE));
    textures.FlushReleases();
    EXPECT_EQ(textures.FindHandle(HashedString("images/hud.tex").GetHash()), INVALID_RESOURCE_HANDLE);
}

TEST_F(AtlasBuildTest, AtlasesThatCannotBeHadAreReported) {
    // Not loaded: the file is kept under the name, without a build.
    const ResourceHandle unknown = anims->CreateBuildFromAtlas("nowhere", 1.0f);
    EXPECT_NE(unknown, INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("Error converting build to atlas. No atlas handle."));
    EXPECT_FALSE(anims->GetCatalogue().HasBuild(HashedString("nowhere").GetHash()));

    // No atlas object, or no texture object behind it.
    atlases.atlases[HashedString("gone").GetHash()] = {sheet, {}, false};
    atlases.atlases[HashedString("blank").GetHash()] = {
        INVALID_RESOURCE_HANDLE, {{HashedString("a"), 0, 0, 1, 1}}, true};
    for (const char* name : {"gone", "blank"}) {
        log.Clear();
        const ResourceHandle handle = anims->CreateBuildFromAtlas(name, 1.0f);
        EXPECT_TRUE(log.Contains("Error converting build to atlas. No atlas handle resource.")) << name;
        EXPECT_FALSE(anims->GetCatalogue().HasBuild(HashedString(name).GetHash())) << name;
        anims->Release(handle);
    }
    anims->Release(unknown);

    // A build an archive gave already has no atlas handle.
    WriteArchive("anim/hero.zip", {}, "hero");
    const ResourceHandle archive = anims->Load("anim/hero.zip", true, false);
    ASSERT_NE(archive, INVALID_RESOURCE_HANDLE);
    log.Clear();
    EXPECT_EQ(anims->CreateBuildFromAtlas("hero", 1.0f), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("already added it at a different scale"));
    anims->Release(archive);
}

// The game hands the animation manager its loaded atlases: a build made from one takes the atlas's
// own texture and elements, and an atlas unloaded since gives nothing to build from.
TEST_F(AtlasBuildTest, BuildsComeFromTheAtlasesTheGameLoaded) {
    const std::vector<uint8_t> pixels = animarchive::EncodeRgbaTexture(128, 64, 0xFFFFFFFFu);
    WriteData("images/bar.tex", std::string(pixels.begin(), pixels.end()));
    WriteData("images/bar.xml",
              "<Atlas><Texture filename=\"bar.tex\"/><Elements>"
              "<Element name=\"fill\" u1=\"0\" v1=\"0\" u2=\"0.5\" v2=\"0.5\"/>"
              "</Elements></Atlas>");
    AtlasManager loaded(&renderer);
    AtlasManagerSource source(loaded);
    anims->SetAtlasSource(&source);

    const ResourceHandle atlas = loaded.Load("images/bar.xml", true, true);
    ASSERT_NE(atlas, INVALID_RESOURCE_HANDLE);
    const ResourceHandle handle = anims->CreateBuildFromAtlas("images/bar.xml", 1.0f);
    AnimBuild* build = anims->FindBuild(HashedString("images/bar.xml"));
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->textures, std::vector<ResourceHandle>{textures.FindHandle(HashedString("images/bar.tex").GetHash())});
    const BuildFrame& fill = FrameOf(*build, "fill");
    EXPECT_EQ(fill.bounds, AABB(Vector3(-0.25f, -0.125f, 0.0f), Vector3(0.25f, 0.125f, 0.0f)));  // 64 x 32 pixels
    anims->Release(handle);
    anims->FlushReleases();

    ResourceHandle texture = INVALID_RESOURCE_HANDLE;
    std::vector<AtlasElementRect> elements;
    loaded.Release(atlas);
    EXPECT_FALSE(source.GetAtlas(atlas, texture, elements));
    EXPECT_EQ(source.FindAtlas(HashedString("images/bar.xml").GetHash()), INVALID_RESOURCE_HANDLE);
    anims->SetAtlasSource(&atlases);
}

}  // namespace
