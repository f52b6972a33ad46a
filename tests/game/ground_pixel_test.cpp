// The ground drawn for real on an off-screen EGL context (Mesa's llvmpipe) with a test effect under
// the three ground effects' names, which paints stage 0 at the first texture coordinate.
//
// From above: a 32 x 32 map of red ground with a block of blue ground, seen so that each tile covers
// 2 x 2 pixels. Both masks are half transparent, so the alpha pass's edge pieces (blue spread over
// the red tiles around the block) blend where the opaque pass's whole tiles do not.
// From the side: the wall hanging under the edge of the ground where it meets a void, seen from the
// void, with a mask whose lower half differs from its upper half (the wall must stand the right way
// up and only as deep as a wall goes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "game/level/maprenderer.h"
#include "game/level/underground.h"
#include "maplib/tilegrid.h"
#include "mathlib/frustum.h"
#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/scenegraphnode.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/test_support.h"
#include "support/tile_groups.h"
#include "tools/animarchive/qshwriter.h"
#include "util/hashedstring.h"
#include "whole_mask_atlas.h"

namespace groundpixeltest {
namespace {

constexpr int kSize = 64;
constexpr int kTiles = 32;
constexpr Tile kVoid = 0, kRed = 1, kBlue = 2, kWall = 50;

using RGB = std::array<int, 3>;
constexpr RGB kClear = {0, 0, 0};
constexpr size_t kWallMask = 2;  // among the fixture's textures

animarchive::EffectSpec GroundEffect() {
    animarchive::EffectSpec spec;
    spec.name = "ground_test";
    spec.parameters = {{"matrixpvw", "", animarchive::kEffectMatrix4, 1, {}},
                       {"mask", "", animarchive::kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "attribute vec3 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "uniform mat4 matrixpvw;\n"
        "varying vec2 uv;\n"
        "void main() {\n"
        "    uv = TEXCOORD0;\n"
        "    gl_Position = matrixpvw * vec4(POSITION, 1.0);\n"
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

// An orthographic view of the world box centred on `centre`, looking along `forward`.
ViewData OrthoView(Vector3 centre, Vector3 forward, Vector3 up, float halfWidth, float halfHeight) {
    Matrix4 projection, view;
    projection.MakeOrthographic(-halfWidth, halfWidth, halfHeight, -halfHeight, 1.0f, 200.0f);
    const Vector3 eye(centre.x - forward.x * 100.0f, centre.y - forward.y * 100.0f, centre.z - forward.z * 100.0f);
    view.MakeLookAt(eye, forward, up);
    return ViewData{view, projection, Frustum(projection * view)};
}

class GroundPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        groundGroup = tileGroups.AddRole(TileRole::Land, kRed, kBlue);
        voidGroup = tileGroups.AddRole(TileRole::Impassable, kVoid, kVoid);
        const std::vector<uint8_t> effect = animarchive::EncodeEffect(GroundEffect());
        for (const char* name : {"shaders/ground.qsh", "shaders/ground_overlay.qsh", "shaders/ground_underground.qsh"})
            WriteData(name, std::string(effect.begin(), effect.end()));
        renderer.mWindowWidth = renderer.mWindowHeight = kSize;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        // Texels as RGBA bytes, row 0 first (v = 0); the order of kWallMask.
        Texture("red.tex", {255, 0, 0, 128}, {255, 0, 0, 128});
        Texture("blue.tex", {0, 0, 255, 128}, {0, 0, 255, 128});
        Texture("wall.tex", {0, 255, 0, 255}, {255, 255, 0, 255});
        Texture("noise.tex", {0, 0, 0, 0}, {0, 0, 0, 0});
        manager.SetServices(&renderer, nullptr);
        ground = std::make_unique<MapRenderer>(&renderer, "shaders/ground.qsh", "shaders/ground_overlay.qsh",
                                               "shaders/ground_underground.qsh", nullptr);
        ASSERT_NE(ground->GetGroundEffect(), INVALID_RESOURCE_HANDLE) << ::testing::PrintToString(log.Texts());
        ASSERT_NE(ground->GetUndergroundEffect(), INVALID_RESOURCE_HANDLE);
        ground->SetLayerManager(&manager);
        renderer.BeginFrame();
        renderer.SetClearColour(0xFF000000u);
        renderer.ClearAll();
    }
    void TearDown() override {
        if (looking) renderer.PopShaderConstant(kMatrixPVW);
        renderer.EndFrame();
        if (walls) walls->Release();
        walls.reset();
        for (uint32_t layer : layers) manager.ReleaseRenderLayer(layer);
        ground.reset();
        for (ResourceHandle texture : textures) renderer.GetTextureManager()->ReleaseTexture(texture);
        testsupport::FileLayerTest::TearDown();
    }

    // A 2 x 2 texture: the lower row (v = 0) one colour, the upper row another.
    void Texture(const char* name, std::array<uint8_t, 4> lower, std::array<uint8_t, 4> upper) {
        std::vector<uint8_t> texels;
        for (const auto& row : {lower, lower, upper, upper}) texels.insert(texels.end(), row.begin(), row.end());
        auto* texture = new HWTexture(&renderer, 2, 2, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, static_cast<uint32_t>(texels.size()), texels.data(), false));
        textures.push_back(renderer.GetTextureManager()->AddNamed(texture, name, nullptr));
    }
    uint32_t AddLayer(Tile type, const char* mask) {
        const ResourceHandle handle = manager.CreateRenderLayer(type, "atlas.xml", mask, "noise.tex");
        manager.GetLayer(handle)->LoadAtlas(WholeMaskAtlas().c_str());
        layers.push_back(handle);
        return handle;
    }
    void Look(const ViewData& view) {
        renderer.PushShaderConstantMatrix(kMatrixPVW, view.mProjection * view.mView);
        looking = true;
    }

    // The pixels whose colour differs from expected(column, row) by more than 1 in a channel, row 0
    // at the bottom; the first few are described in `report`.
    template <class Expected>
    int WrongPixels(Expected expected, std::string& report) {
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        gGL.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::ostringstream out;
        int wrong = 0;
        for (int row = 0; row < kSize; ++row)
            for (int column = 0; column < kSize; ++column) {
                const uint8_t* p = &pixels[(row * kSize + column) * 4];
                const RGB want = expected(column, row);
                const bool near = std::abs(p[0] - want[0]) <= 1 && std::abs(p[1] - want[1]) <= 1 &&
                                  std::abs(p[2] - want[2]) <= 1;
                if (near) continue;
                if (++wrong <= 8)
                    out << "(" << column << ", " << row << "): got " << int(p[0]) << " " << int(p[1]) << " "
                        << int(p[2]) << ", want " << want[0] << " " << want[1] << " " << want[2] << "\n";
            }
        report = out.str();
        return wrong;
    }

    static constexpr uint32_t kMatrixPVW = HashStringNoCase("matrixpvw");

    testsupport::AssertCounter asserts;
    testsupport::InstalledTileGroups tileGroups;
    uint32_t groundGroup = 0, voidGroup = 0;
    testsupport::EGLPbuffer context{kSize, kSize};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    std::vector<ResourceHandle> textures;
    MapLayerManagerComponent manager;
    std::unique_ptr<MapRenderer> ground;
    std::vector<uint32_t> layers;
    std::unique_ptr<Underground> walls;
    bool looking = false;
};

TEST_F(GroundPixelTest, TwoLayersFromAboveDrawWholeTilesThenBlendedEdges) {
    // Blue over tiles x 16..23, y 8..19: across region borders and off the centre, so that a
    // mirrored or shifted picture shows.
    auto blue = [](int x, int y) { return x >= 16 && x < 24 && y >= 8 && y < 20; };
    TileGrid tiles(kTiles, kTiles);
    for (int y = 0; y < kTiles; ++y)
        for (int x = 0; x < kTiles; ++x) tiles.At(x, y) = blue(x, y) ? kBlue : kRed;
    const std::vector<uint32_t> order = {AddLayer(kRed, "red.tex"), AddLayer(kBlue, "blue.tex")};
    const LayerOrderMap ranks = {{kRed, 1}, {kBlue, 2}};
    manager.RebuildAllLayers(&renderer, tiles, nullptr, order, &ranks);

    // Straight down, world x to the right and z up the picture: the map spans -66 .. 62 both ways.
    const ViewData above = OrthoView(Vector3(-2.0f, 0.0f, -2.0f), Vector3(0, -1, 0), Vector3(0, 0, 1), 64.0f, 64.0f);
    Look(above);
    renderer.SetCullMode(CullMode::None);
    renderer.SetBlendMode(BlendMode::Off);
    ground->DrawGroundLayers(renderer, Matrix4::Identity, above, order, INVALID_RESOURCE_HANDLE, false, true);
    renderer.SetBlendMode(BlendMode::Alpha);
    ground->DrawGroundLayers(renderer, Matrix4::Identity, above, order, INVALID_RESOURCE_HANDLE, false, false);

    // A red tile with a blue tile among its eight neighbours gets a blue edge piece at half alpha.
    auto expected = [&](int column, int row) -> RGB {
        const int x = column / 2, y = row / 2;
        if (blue(x, y)) return {0, 0, 255};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (tiles.IsInside(x + dx, y + dy) && blue(x + dx, y + dy)) return {127, 0, 128};
        return {255, 0, 0};
    };
    std::string report;
    EXPECT_EQ(WrongPixels(expected, report), 0) << report;
}

TEST_F(GroundPixelTest, TheWallHangsUnderTheGroundsEdgeSeenFromTheVoid) {
    // Ground left of x = 16, void to the right in rows 8..23: one wall along the ground's edge at
    // world x = -2, from z = -34 to 30, y = 0 down to -8. The hole's other edges face along z,
    // edge-on from the side.
    TileGrid tiles(kTiles, kTiles);
    for (int y = 0; y < kTiles; ++y)
        for (int x = 0; x < kTiles; ++x) tiles.At(x, y) = x >= 16 && y >= 8 && y < 24 ? kVoid : kRed;
    const uint32_t wallLayer = AddLayer(kWall, "wall.tex");
    walls = std::make_unique<Underground>(wallLayer, groundGroup, true, voidGroup, true);
    walls->Attach(&manager, &renderer, tiles, nullptr);

    // From the void (+x) towards the ground, level: world y up the picture; z from -34 .. 30
    // across it, with 8 units of margin either side (a picture pixel is 1.25 units).
    const ViewData side = OrthoView(Vector3(0.0f, -4.0f, -2.0f), Vector3(-1, 0, 0), Vector3(0, 1, 0), 40.0f, 40.0f);
    Look(side);
    renderer.SetBlendMode(BlendMode::Off);
    // The walls keep the sampling their mask has: nearest, so that its two rows stay apart.
    renderer.SetTexture(0, textures[kWallMask]);
    renderer.SetTextureFilter(0, TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::None);
    ASSERT_TRUE(ground->DrawUnderground(renderer, Matrix4::Identity, side, wallLayer, walls->GetWallRegions(), 8.0f));

    // Pixel centres: world y = -4 + (row + 0.5 - 32) * 1.25; the picture's right is -z when looking
    // along -x with y up, so z = -2 - (column + 0.5 - 32) * 1.25.
    auto expected = [](int column, int row) -> RGB {
        const float y = -4.0f + (row + 0.5f - 32.0f) * 1.25f, z = -2.0f - (column + 0.5f - 32.0f) * 1.25f;
        if (z < -34.0f || z > 30.0f || y < -8.0f || y > 0.0f) return kClear;
        return y < -4.0f ? RGB{0, 255, 0} : RGB{255, 255, 0};  // the mask's lower row at the bottom
    };
    std::string report;
    EXPECT_EQ(WrongPixels(expected, report), 0) << report;
}

}  // namespace
}  // namespace groundpixeltest
