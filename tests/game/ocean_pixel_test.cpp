// The ocean's effects as the data folder ships them, drawn for real on an off-screen EGL context
// (Mesa's llvmpipe): the blend of the secondary colour and its dusk variant by the script's amount;
// the combined texture of the ground quad seen from above, which mixes the blended and the primary
// colours by the weighted noise and carries the primary colour's alpha; the ocean tiles, which show
// the combined texture where they lie on the screen; and the minimap's water with its shore line,
// the shadow the land casts and the paper's tint.
//
// An 8 x 8 map of transparent ocean: its west half one tile type, its east half another (whose
// primary colour is half transparent).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "game/level/oceanrenderer.h"
#include "maplib/tilegrid.h"
#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/texture_readback.h"
#include "support/tile_groups.h"
#include "systemlib/fileutil.h"
#include "tools/animarchive/animarchive.h"
#include "tools/animarchive/qshwriter.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace oceanpixeltest {
namespace {

constexpr int kWindow = 64;  // the combined texture is half of it
constexpr int kTiles = 8;
constexpr Tile kWest = 11, kEast = 12, kRock = 20;
constexpr float kAmount = 0.25f;
constexpr float kNoise = 128.0f / 255.0f;
// The east tiles' primary alpha, as its texel byte.
constexpr float kEastAlpha = 127.0f / 255.0f;
// The view: world x and z from -48 to 48, the ground quad of an 8-tile map exactly.
constexpr float kExtent = 48.0f;

// The ocean pushes its constants under hashes only; the effect writer's names for them.
static_assert(HashStringNoCase(animarchive::kOceanBlendAmount) == OceanRenderer::kBlendAmountConstant);
static_assert(HashStringNoCase(animarchive::kOceanTextureTransform) == OceanRenderer::kTextureTransformConstant);
static_assert([] {
    for (int k = 0; k < OceanRenderer::MAX_NOISE_PARAMETERS; ++k)
        if (HashStringNoCase(animarchive::kOceanNoiseLayers[k]) != OceanRenderer::kNoiseLayerConstants[k]) return false;
    for (int i = 0; i < OceanRenderer::kMinimapEdgeVectors; ++i)
        if (HashStringNoCase(animarchive::kMinimapOceanEdges[i]) != OceanRenderer::kMinimapEdgeConstants[i]) return false;
    return true;
}());

// An alpha below 0 is not checked.
struct Colour {
    float r, g, b, a = -1.0f;
};
// Colour slots 0 (primary), 1 (secondary) and 2 (secondary at dusk) of each tile type.
const std::map<Tile, std::array<Colour, 3>> kSlots = {
    {kWest, {{{0.2f, 0.4f, 0.6f}, {0.8f, 0.4f, 0.0f}, {0.0f, 0.4f, 0.8f}}}},
    {kEast, {{{1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f}}}},
};

// A texel as the builders write it: the slot value x 255, truncated.
float Byte(float value) { return std::trunc(value * 255.0f) / 255.0f; }
Colour Texel(Tile tile, int slot) {
    const Colour& c = kSlots.at(tile)[static_cast<size_t>(slot)];
    return {Byte(c.r), Byte(c.g), Byte(c.b)};
}
Colour Mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour Blended(Tile tile) { return Mix(Texel(tile, 1), Texel(tile, 2), kAmount); }
// A combined texel: the blended and the primary colour mixed by the noise, premultiplied by the
// primary alpha.
Colour Combined(Tile tile, float noise) {
    const float alpha = tile == kEast ? kEastAlpha : 1.0f;
    const Colour c = Mix(Blended(tile), Texel(tile, 0), noise);
    return {c.r * alpha, c.g * alpha, c.b * alpha, alpha};
}

// The data folder's file.
std::string Shipped(const char* name) {
    std::vector<uint8_t> bytes;
    const std::string path = std::string(GLR_TEST_DATA_DIR) + "/../../data/" + name;
    EXPECT_TRUE(FileUtil::ReadWholeFile(path, bytes)) << path;
    return std::string(bytes.begin(), bytes.end());
}

// Straight down the y axis: world x to the right, world z up, x and z from -48 to 48.
Matrix4 Above() {
    Matrix4 above = Matrix4::Identity;
    above[0] = 1.0f / kExtent;
    above[5] = 0.0f;
    above[6] = 1.0f / kExtent;
    above[10] = 0.0f;
    return above;
}
const uint32_t kMatrixPVW = HashStringNoCase("matrixpvw");
// The centre of pixel column (or row) i of the window in world x (or z).
float WorldAt(int i) { return ((static_cast<float>(i) + 0.5f) / kWindow * 2.0f - 1.0f) * kExtent; }

class OceanPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        groups.AddRole(TileRole::Ocean, kWest, kEast);
        groups.AddRole(TileRole::TransparentOcean, kWest, kEast);
        groups.AddRole(TileRole::Impassable, kRock, kRock);
        for (const char* name : {OceanRenderer::kBlendEffect, OceanRenderer::kCombinedEffect,
                                 OceanRenderer::kOceanEffect, OceanRenderer::kMinimapEffect})
            WriteData(name, Shipped(name));
        // Mid grey, with every level: the noise is sampled with mip filtering.
        const std::vector<uint8_t> noise = animarchive::EncodeRgbaTexture(4, 4, 0x808080FFu, 3);
        WriteData(OceanRenderer::kNoiseTexture, std::string(noise.begin(), noise.end()));
        renderer.mWindowWidth = renderer.mWindowHeight = kWindow;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());

        for (const auto& [tile, slots] : kSlots) {
            auto& layer = layers[tile];
            layer = std::make_unique<MapLayerRenderData>(nullptr, nullptr, tile, 0, nullptr, nullptr, nullptr);
            for (int slot = 0; slot < 3; ++slot) {
                const Colour& c = slots[static_cast<size_t>(slot)];
                layer->SetColor(slot, c.r, c.g, c.b, slot == 0 && tile == kEast ? 0.5f : 1.0f);
            }
        }
        TileGrid tiles(kTiles, kTiles);
        for (int y = 0; y < kTiles; ++y)
            for (int x = 0; x < kTiles; ++x) tiles.At(x, y) = x < kTiles / 2 ? kWest : kEast;
        ocean = std::make_unique<OceanRenderer>(&renderer, nullptr, &first, &second);
        ocean->SetLayerLookup([this](Tile t) -> const MapLayerRenderData* { return layers.at(t).get(); });
        ocean->Initialize(tiles);
        ocean->SetTextureBlendAmount(kAmount);
        // The textures' uploads run with the frame's start.
        renderer.BeginFrame();
        renderer.SetCullMode(CullMode::None);
    }
    void TearDown() override {
        renderer.EndFrame();
        ocean.reset();
        FileLayerTest::TearDown();
    }

    // Texels further than 1 from the expected colour in a channel (null: not checked), the first few
    // described in `report`.
    template <class Expected>
    static int Wrong(const std::vector<uint8_t>& texels, int width, int height, Expected expected,
                     std::string& report) {
        std::ostringstream out;
        int wrong = 0;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const std::optional<Colour> want = expected(column, row);
                if (!want) continue;
                const uint8_t* p = &texels[(static_cast<size_t>(row) * width + column) * 4];
                const int w[4] = {static_cast<int>(std::lround(want->r * 255.0f)),
                                  static_cast<int>(std::lround(want->g * 255.0f)),
                                  static_cast<int>(std::lround(want->b * 255.0f)),
                                  want->a < 0.0f ? p[3] : static_cast<int>(std::lround(want->a * 255.0f))};
                if (std::abs(p[0] - w[0]) <= 1 && std::abs(p[1] - w[1]) <= 1 && std::abs(p[2] - w[2]) <= 1 &&
                    std::abs(p[3] - w[3]) <= 1)
                    continue;
                if (++wrong <= 8)
                    out << "(" << column << ", " << row << "): got " << int(p[0]) << " " << int(p[1]) << " "
                        << int(p[2]) << " " << int(p[3]) << ", want " << w[0] << " " << w[1] << " " << w[2] << " "
                        << w[3] << "\n";
            }
        report = out.str();
        return wrong;
    }

    testsupport::EGLPbuffer context{kWindow, kWindow};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    testsupport::InstalledTileGroups groups;
    std::map<Tile, std::unique_ptr<MapLayerRenderData>> layers;
    cEventDispatcher first, second;
    std::unique_ptr<OceanRenderer> ocean;
};

TEST_F(OceanPixelTest, TheBlendAndTheCombinedTextureFollowTheColoursOfTheTilesAndTheNoise) {
    // The combined texture, at half the window: each texel 3 world units. A world x samples the
    // tile textures at texel u x 8 - 0.5 (linear, clamped): pure west colour up to texel 3, pure
    // east from texel 4; between the two they blend. The noise is mid grey wherever it is read, so
    // the layers' weights alone set how far the colour goes from the blended to the primary one.
    constexpr int kCombined = kWindow / 2;
    const auto tileUnder = [](int column) -> std::optional<Tile> {
        const float x = ((column + 0.5f) / kCombined * 2.0f - 1.0f) * kExtent;
        const float texel = (x + 2.0f * kTiles + 2.0f) / (4.0f * kTiles) * kTiles - 0.5f;
        if (texel > 2.95f && texel < 4.05f) return std::nullopt;
        return texel < 3.5f ? kWest : kEast;
    };
    const struct {
        float weights[3];
        float noise;
    } cases[] = {{{0.0f, 0.0f, 0.0f}, 0.0f}, {{1.0f, 0.0f, 0.0f}, kNoise}, {{0.5f, 0.25f, 0.25f}, kNoise},
                 {{2.0f, 0.0f, 0.0f}, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise);
        for (int k = 0; k < OceanRenderer::MAX_NOISE_PARAMETERS; ++k)
            ocean->SetNoiseParameters(k, 30.0f * k, 2.0f, 0.5f, c.weights[k]);
        renderer.PushShaderConstantMatrix(kMatrixPVW, Above());
        ocean->RenderTextures(renderer);
        renderer.PopShaderConstant(kMatrixPVW);
        EXPECT_FALSE(ocean->IsBlendDirty());

        std::string report;
        // The blend: one texel a tile.
        const std::vector<uint8_t> blended =
            testsupport::ReadTexture(renderer, ocean->GetBlendedTexture(), kTiles, kTiles);
        EXPECT_EQ(Wrong(
                      blended, kTiles, kTiles,
                      [](int column, int) -> std::optional<Colour> {
                          return Blended(column < kTiles / 2 ? kWest : kEast);
                      },
                      report),
                  0)
            << report;
        const std::vector<uint8_t> combined =
            testsupport::ReadTexture(renderer, ocean->GetCombinedTexture(), kCombined, kCombined);
        auto expected = [&](int column, int) -> std::optional<Colour> {
            const std::optional<Tile> tile = tileUnder(column);
            if (!tile) return std::nullopt;
            return Combined(*tile, c.noise);
        };
        EXPECT_EQ(Wrong(combined, kCombined, kCombined, expected, report), 0) << report;
    }
}

// The window's pixels, row 0 at the bottom.
std::vector<uint8_t> ReadWindow() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWindow) * kWindow * 4);
    gGL.ReadPixels(0, 0, kWindow, kWindow, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(OceanPixelTest, TheOceanTilesShowTheCombinedTextureWhereTheyLieOnTheScreen) {
    ocean->SetNoiseParameters(0, 0.0f, 0.0f, 1.0f, 1.0f);
    renderer.PushShaderConstantMatrix(kMatrixPVW, Above());
    ocean->RenderTextures(renderer);
    renderer.PopShaderConstant(kMatrixPVW);
    constexpr int kCombined = kWindow / 2;
    const std::vector<uint8_t> combined =
        testsupport::ReadTexture(renderer, ocean->GetCombinedTexture(), kCombined, kCombined);

    // Ocean tiles over the ground square from -24 to 24 (of the view's -48 to 48), drawn with the
    // view the combined texture was drawn for, as the ground renderer draws them.
    VertexDescriptionManager& layouts = *renderer.GetVertexDescriptionManager();
    auto* layout = new HWVertexDescription;
    layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
    const ResourceHandle description = layouts.Add(layout);
    constexpr float h = 24.0f;
    const float square[6][3] = {{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, -h}, {h, 0, h}, {-h, 0, h}};
    const ResourceHandle tiles = renderer.CreateVertexBuffer(BufferUsage::Static, 6, 12, square);
    renderer.SetClearColour(0);
    renderer.ClearAll();
    renderer.SetBlendMode(BlendMode::Premultiplied);
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.PushShaderConstantMatrix(HashStringNoCase("matrixp"), Above());
    renderer.PushShaderConstantMatrix(HashStringNoCase("matrixv"), Matrix4::Identity);
    renderer.SetVertexBuffer(tiles);
    renderer.SetVertexDescription(description);
    ocean->DrawOceanMesh(renderer);
    renderer.PopShaderConstant(HashStringNoCase("matrixv"));
    renderer.PopShaderConstant(HashStringNoCase("matrixp"));
    const std::vector<uint8_t> window = ReadWindow();
    renderer.ReleaseVertexBuffer(tiles);
    layouts.Release(description);

    // Inside the square each pixel is the combined texel under it (where its neighbours across
    // agree, so that filtering cannot move it); outside nothing is drawn.
    const auto at = [](const std::vector<uint8_t>& texels, int width, int column, int row) {
        return &texels[(static_cast<size_t>(row) * width + column) * 4];
    };
    int inside = 0, wrong = 0;
    for (int row = 0; row < kWindow; ++row)
        for (int column = 0; column < kWindow; ++column) {
            const float x = std::fabs(WorldAt(column)), z = std::fabs(WorldAt(row));
            if (std::fabs(x - h) < 1.0f || std::fabs(z - h) < 1.0f) continue;
            const uint8_t* got = at(window, kWindow, column, row);
            if (x > h || z > h) {
                wrong += got[0] + got[1] + got[2] + got[3] != 0;
                continue;
            }
            const int texel = column / 2, texelRow = row / 2;
            const uint8_t* want = at(combined, kCombined, texel, texelRow);
            bool uniform = texel > 0 && texel + 1 < kCombined;
            for (int side : {-1, 1})
                for (int channel = 0; uniform && channel < 4; ++channel)
                    uniform = std::abs(at(combined, kCombined, texel + side, texelRow)[channel] - want[channel]) <= 1;
            if (!uniform) continue;
            ++inside;
            for (int channel = 0; channel < 4; ++channel) wrong += std::abs(got[channel] - want[channel]) > 1;
        }
    EXPECT_GT(inside, 600) << "most of the square's 1024 pixels";
    EXPECT_EQ(wrong, 0);
}

TEST_F(OceanPixelTest, TheMinimapWaterDrawsItsShoreLineTheLandsShadowAndThePapersTint) {
    // Land in the west, the water beyond the world's edge (impassable) in the east: the minimap's
    // colour is the nearest land's slot 3, its mask 1 on the water.
    const Colour water{0.2f, 0.4f, 0.8f};
    layers.at(kWest)->SetColor(3, water.r, water.g, water.b, 1.0f);
    // The paper tints blue by half; its alpha (the noise) weighs nothing while the layers weigh 0.
    const std::vector<uint8_t> paper = animarchive::EncodeRgbaTexture(4, 4, 0xFFFF8080u);
    WriteData(OceanRenderer::kPaperTexture, std::string(paper.begin(), paper.end()));
    ASSERT_NE(renderer.GetTextureManager()->Load(OceanRenderer::kPaperTexture, true, false, nullptr),
              INVALID_RESOURCE_HANDLE);
    TileGrid grid(kTiles, kTiles);
    for (int y = 0; y < kTiles; ++y)
        for (int x = 0; x < kTiles; ++x) grid.At(x, y) = x < kTiles / 2 ? kWest : kRock;
    OceanRenderer minimap(&renderer, nullptr, &first, &second);
    minimap.SetLayerLookup([this](Tile t) -> const MapLayerRenderData* {
        const auto found = layers.find(t);
        return found == layers.end() ? nullptr : found->second.get();
    });
    minimap.Initialize(grid);
    // A red shore line at the water level 0.5; the land casts a full black shadow 8 units east.
    const float red[4] = {1, 0, 0, 1}, line[4] = {0.5f, 0.25f, 0, 0}, black[4] = {0, 0, 0, 1},
                shadow[4] = {8.0f, 0.0f, 1.0f, 0};
    minimap.SetMinimapEdge(OceanRenderer::kEdgeColour0, red, 4);
    minimap.SetMinimapEdge(OceanRenderer::kEdgeParams0, line, 4);
    minimap.SetMinimapEdge(OceanRenderer::kEdgeShadowColour, black, 4);
    minimap.SetMinimapEdge(OceanRenderer::kEdgeShadowParams, shadow, 4);
    renderer.EndFrame();  // the uploads
    renderer.BeginFrame();
    renderer.SetClearColour(0);
    renderer.ClearAll();
    renderer.SetBlendMode(BlendMode::Premultiplied);
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.PushShaderConstantMatrix(kMatrixPVW, Above());
    minimap.RenderMinimapOcean(renderer);
    renderer.PopShaderConstant(kMatrixPVW);
    const std::vector<uint8_t> window = ReadWindow();

    // Along a row: the mask rises from 0 to 1 between x = -4 and 0 (the land's last and the water's
    // first texel centres).
    const int row = kWindow / 2;
    const auto pixel = [&](int column) {
        const uint8_t* p = &window[(static_cast<size_t>(row) * kWindow + column) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
        for (int channel = 0; channel < 4; ++channel)
            if (std::abs(got[channel] - want[channel]) > 1) return false;
        return true;
    };
    ASSERT_FLOAT_EQ(WorldAt(10), -32.25f);
    EXPECT_TRUE(near(pixel(10), {0, 0, 0, 0})) << "land: no water drawn";
    ASSERT_FLOAT_EQ(WorldAt(30), -2.25f);
    const std::array<int, 4> shore = pixel(30);
    EXPECT_TRUE(shore[0] > 180 && shore[1] < 40 && shore[2] < 40 && shore[3] == 255) << "the shore line, level 0.44";
    ASSERT_FLOAT_EQ(WorldAt(33), 2.25f);
    EXPECT_TRUE(near(pixel(33), {0, 0, 0, 255})) << "open water 8 units from the land: in its shadow";
    ASSERT_FLOAT_EQ(WorldAt(45), 20.25f);
    EXPECT_TRUE(near(pixel(45), {51, 102, 102, 255})) << "open water beyond the shadow, tinted by the paper";
}

}  // namespace
}  // namespace oceanpixeltest
