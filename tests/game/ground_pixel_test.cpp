// The ground drawn for real on an off-screen EGL context (Mesa's llvmpipe) with a test effect
// under the ground effects' names: a 32 x 32 map whose left half is one layer (red mask) and right
// half another (blue mask), seen from straight above so that each tile covers 2 x 2 pixels (the
// later layer spreads its edge pieces over the column of the earlier one that borders it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/maprenderer.h"
#include "maplib/tilegrid.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/scenegraphnode.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/test_support.h"
#include "support/tile_groups.h"
#include "tools/animarchive/qshwriter.h"

namespace {

constexpr int kSize = 64;

// Positions through "matrixpvw", the colour of stage 0 at the atlas coordinate.
animarchive::EffectSpec GroundEffect() {
    animarchive::EffectSpec spec;
    spec.name = "ground_test";
    spec.parameters = {{"matrixpvw", "", animarchive::kEffectMatrix4, 1, {}},
                       {"mask", "", animarchive::kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "attribute vec4 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "uniform mat4 matrixpvw;\n"
        "varying vec2 uv;\n"
        "void main() {\n"
        "    uv = TEXCOORD0;\n"
        "    gl_Position = matrixpvw * vec4(POSITION.xyz, 1.0);\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D mask[1];\n"
        "varying vec2 uv;\n"
        "void main() { gl_FragColor = texture2D(mask[0], uv); }\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1};
    return spec;
}

class GroundPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        tileGroups.AddRole(TileRole::Land, 1, 9);
        const std::vector<uint8_t> effect = animarchive::EncodeEffect(GroundEffect());
        for (const char* name : {"shaders/ground.qsh", "shaders/ground_overlay.qsh", "shaders/ground_underground.qsh"})
            WriteData(name, std::string(effect.begin(), effect.end()));
        renderer.mWindowWidth = renderer.mWindowHeight = kSize;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        for (const auto& [name, colour] : {std::pair{"red.tex", 0xFF0000FFu}, std::pair{"blue.tex", 0xFFFF0000u}}) {
            std::vector<uint32_t> texels(4, colour);
            auto* texture = new HWTexture(&renderer, 2, 2, PixelFormat::RGBA, TextureType::D2, 0);
            ASSERT_TRUE(renderer.InitializeTexture(texture, 16, texels.data(), false));
            textures.push_back(renderer.GetTextureManager()->AddNamed(texture, name, nullptr));
        }
        manager = std::make_unique<MapLayerManagerComponent>();
        manager->SetServices(&renderer, nullptr);
        ground = std::make_unique<MapRenderer>(&renderer, "shaders/ground.qsh", "shaders/ground_overlay.qsh",
                                               "shaders/ground_underground.qsh", nullptr);
        ASSERT_NE(ground->GetGroundEffect(), INVALID_RESOURCE_HANDLE);
        ground->SetLayerManager(manager.get());
        renderer.BeginFrame();
        renderer.SetClearColour(0xFF000000u);
        renderer.ClearAll();
        renderer.SetCullMode(CullMode::None);
    }
    void TearDown() override {
        renderer.EndFrame();
        ground.reset();
        manager.reset();
        for (ResourceHandle texture : textures) renderer.GetTextureManager()->ReleaseTexture(texture);
        testsupport::FileLayerTest::TearDown();
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    testsupport::InstalledTileGroups tileGroups;
    testsupport::EGLPbuffer context{kSize, kSize};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    std::vector<ResourceHandle> textures;
    std::unique_ptr<MapLayerManagerComponent> manager;
    std::unique_ptr<MapRenderer> ground;
};

// Pixels whose colour differs from expected(column, row) by more than 1 in some channel.
template <class Expected>
int WrongPixels(Expected expected) {
    // Tile column c / 2 under pixel column c: red up to tile 14, blue from 15 (the edge pieces of
    // the later layer cover tile 15). Every row alike.
    EXPECT_EQ(WrongPixels([](int column, int) { return column / 2 >= 15 ? 0x0000FFu : 0xFF0000u; }), 0);
}

}  // namespace
