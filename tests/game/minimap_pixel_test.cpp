// The minimap drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the data
// folder's minimap effect and reveal brush: what the player reveals lands in "MinimapFG" where the
// player stands, one texel per world unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "minimap_world.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/effectmanager.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/texture_readback.h"
#include "systemlib/fileutil.h"

namespace minimappixeltest {
namespace {

constexpr int kSize = 32;
constexpr int kTiles = 32;  // 128 x 128 world units
constexpr int kLayerSize = kTiles * 4;

class PixelRenderer : public GameRenderer {
public:
    PixelRenderer() : GameRenderer(std::make_unique<GLES2RenderDevice>()) {
        mWindowWidth = mWindowHeight = kSize;
        InitializeOffMainThread();
        Initialize();
    }
};

using PixelWorld = minimaptest::BasicMiniMapWorld<PixelRenderer>;

class MiniMapPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        // As the game loads them: the data folder's files.
        for (const char* file : {"shaders/minimap.qsh", "shaders/minimapblend.qsh", "images/visited.tex"}) {
            std::vector<uint8_t> bytes;
            const std::string shipped = std::string(GLR_TEST_DATA_DIR) + "/../../data/" + file;
            ASSERT_TRUE(FileUtil::ReadWholeFile(shipped, bytes)) << shipped;
            WriteData(file, std::string(bytes.begin(), bytes.end()));
        }
        world = std::make_unique<PixelWorld>(true);
        world->game.GetAtlasManager()->AddNamed(new Atlas("icons.xml"), "icons.xml");
        world->MakeWorld(kTiles, kTiles);
        world->renderer.BeginFrame();
    }
    void TearDown() override {
        if (world) {
            world->renderer.EndFrame();
            if (effect != INVALID_RESOURCE_HANDLE) world->renderer.GetEffectManager()->Release(effect);
        }
        world.reset();
        FileLayerTest::TearDown();
    }

    testsupport::EGLPbuffer context{kSize, kSize};
    std::unique_ptr<PixelWorld> world;
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
};

TEST_F(MiniMapPixelTest, ThePlayersRevealIsOpaqueWithinTheBrushAndClearOutside) {
    MiniMapComponent& minimap = *world->AddMiniMap(false);
    minimap.AddAtlas("icons.xml");
    MiniMapRenderer& map = *minimap.GetRenderer();
    effect = world->renderer.GetEffectManager()->Load("shaders/minimap.qsh", true, false);
    ASSERT_NE(effect, INVALID_RESOURCE_HANDLE);
    map.SetEffect(effect);
    ASSERT_TRUE(minimap.GenerateMap(minimap.GetRenderLayers()));
    ASSERT_EQ(map.GetLayerWidth(), kLayerSize);
    // Off the centre on both axes, so that a mirrored picture shows.
    constexpr float kX = 10.0f, kZ = -20.0f;
    PixelWorld::ExplorerOf(world->AddPlayer(Vector3(kX, 0.0f, kZ)))->ActivateLocalMiniMap();
    // The targets are made with the frame's start.
    world->renderer.EndFrame();
    world->renderer.BeginFrame();
    CreateFrameScratchArena().Reset();
    map.ExecuteCommands(map.BuildCommands());

    // Texel (column, row) covers world x = column - 64 .. column - 63 and z likewise by row. The
    // brush reaches 0.85 x 30 = 25.5 units from the player; a texel either side of that may go
    // either way.
    const std::vector<uint8_t> fg =
        testsupport::ReadTexture(world->renderer, map.GetFGTexture(), kLayerSize, kLayerSize);
    std::ostringstream report;
    int wrong = 0, revealed = 0;
    for (int row = 0; row < kLayerSize; ++row)
        for (int column = 0; column < kLayerSize; ++column) {
            const float x = column + 0.5f - kLayerSize / 2, z = row + 0.5f - kLayerSize / 2;
            const float d = std::hypot(x - kX, z - kZ);
            if (std::fabs(d - 25.5f) < 1.5f) continue;
            const int want = d < 25.5f ? 255 : 0;
            const int alpha = fg[(static_cast<size_t>(row) * kLayerSize + column) * 4 + 3];
            revealed += want == 255;
            if (std::abs(alpha - want) <= 1) continue;
            if (++wrong <= 8)
                report << "(" << column << ", " << row << "): alpha " << alpha << ", want " << want << "\n";
        }
    EXPECT_EQ(wrong, 0) << report.str();
    EXPECT_GT(revealed, 1500);
}

}  // namespace
}  // namespace minimappixeltest
