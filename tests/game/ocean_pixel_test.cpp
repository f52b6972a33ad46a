// The ocean's two texture passes drawn for real on an off-screen EGL context (Mesa's llvmpipe):
// the blend of the secondary colour and its dusk variant by the script's amount (the data folder's
// effect), then the combined texture of the ground quad seen from above, which mixes the blended
// and the primary colours by the noise texture (a test effect under the combined pass's names).
//
// An 8 x 8 map of transparent ocean: its west half one tile type, its east half another.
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
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/texture_readback.h"
#include "support/tile_groups.h"
#include "tools/animarchive/animarchive.h"
#include "tools/animarchive/qshwriter.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace oceanpixeltest {
namespace {

constexpr int kWindow = 64;  // the combined texture is half of it
constexpr int kTiles = 8;
constexpr Tile kWest = 11, kEast = 12;
constexpr float kAmount = 0.25f;
constexpr float kNoise = 128.0f / 255.0f;
// The view: world x and z from -48 to 48, the ground quad of an 8-tile map exactly.
constexpr float kExtent = 48.0f;

// The ocean pushes its constants under hashes only; the effect writer's names for them.
constexpr const char* kTextureTransform = animarchive::kOceanTextureTransform;
constexpr const char* kNoiseLayer0 = animarchive::kOceanNoiseLayers[0];
static_assert(HashStringNoCase(animarchive::kOceanBlendAmount) == OceanRenderer::kBlendAmountConstant);
static_assert(HashStringNoCase(kTextureTransform) == OceanRenderer::kTextureTransformConstant);
static_assert([] {
    for (int k = 0; k < OceanRenderer::MAX_NOISE_PARAMETERS; ++k)
        if (HashStringNoCase(animarchive::kOceanNoiseLayers[k]) != OceanRenderer::kNoiseLayerConstants[k]) return false;
    for (int i = 0; i < OceanRenderer::kMinimapEdgeVectors; ++i)
        if (HashStringNoCase(animarchive::kMinimapOceanEdges[i]) != OceanRenderer::kMinimapEdgeConstants[i]) return false;
    return true;
}());

struct Colour {
    float r, g, b;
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

std::string Encoded(const animarchive::EffectSpec& spec) {
    const std::vector<uint8_t> bytes = animarchive::EncodeEffect(spec);
    return std::string(bytes.begin(), bytes.end());
}

// The combined texture: the per-tile textures at the world point through the texture transform,
// the blended and the primary colours mixed by the scrolling noise.
animarchive::EffectSpec CombinedEffect() {
    animarchive::EffectSpec spec;
    spec.name = "ocean_combined_test";
    spec.parameters = {{"matrixpvw", "", animarchive::kEffectMatrix4, 1, {}},
                       {kTextureTransform, "", animarchive::kEffectFloat4, 1, {}},
                       {kNoiseLayer0, "", animarchive::kEffectFloat4, 1, {}},
                       {"SAMPLER", "", animarchive::kEffectSampler2D, 3, {}}};
    spec.vertexSource =
        "attribute vec3 POSITION;\n"
        "uniform mat4 matrixpvw;\n"
        "varying vec2 world;\n"
        "void main() { world = POSITION.xz; gl_Position = matrixpvw * vec4(POSITION, 1.0); }\n";
    spec.pixelSource = std::string("precision highp float;\n") + "uniform vec4 " + kTextureTransform + ";\n" +
                       "uniform vec4 " + kNoiseLayer0 + ";\n" +
                       "uniform sampler2D SAMPLER[3];\n"
                       "varying vec2 world;\n"
                       "void main() {\n"
                       "    vec2 uv = (world - " +
                       kTextureTransform + ".xy) * " + kTextureTransform +
                       ".zw;\n"
                       "    float noise = texture2D(SAMPLER[1], uv + " +
                       kNoiseLayer0 +
                       ".xy).r;\n"
                       "    gl_FragColor = vec4(mix(texture2D(SAMPLER[0], uv).rgb, texture2D(SAMPLER[2], uv).rgb, "
                       "noise), 1.0);\n"
                       "}\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1, 2, 3};
    return spec;
}

class OceanPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        groups.AddRole(TileRole::Ocean, kWest, kEast);
        groups.AddRole(TileRole::TransparentOcean, kWest, kEast);
        WriteData(OceanRenderer::kBlendEffect, Encoded(animarchive::BlendOceanTextureEffectSpec()));
        for (const char* name :
             {OceanRenderer::kCombinedEffect, OceanRenderer::kOceanEffect, OceanRenderer::kMinimapEffect})
            WriteData(name, Encoded(CombinedEffect()));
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
                layer->SetColor(slot, c.r, c.g, c.b, 1.0f);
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
                const int w[3] = {static_cast<int>(std::lround(want->r * 255.0f)),
                                  static_cast<int>(std::lround(want->g * 255.0f)),
                                  static_cast<int>(std::lround(want->b * 255.0f))};
                if (std::abs(p[0] - w[0]) <= 1 && std::abs(p[1] - w[1]) <= 1 && std::abs(p[2] - w[2]) <= 1) continue;
                if (++wrong <= 8)
                    out << "(" << column << ", " << row << "): got " << int(p[0]) << " " << int(p[1]) << " "
                        << int(p[2]) << ", want " << w[0] << " " << w[1] << " " << w[2] << "\n";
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

TEST_F(OceanPixelTest, TheBlendAndTheCombinedTextureFollowTheColoursOfTheTiles) {
    // Straight down the y axis: world x to the right, world z up.
    Matrix4 above = Matrix4::Identity;
    above[0] = 1.0f / kExtent;
    above[5] = 0.0f;
    above[6] = 1.0f / kExtent;
    above[10] = 0.0f;
    const uint32_t pvw = HashStringNoCase("matrixpvw");
    renderer.PushShaderConstantMatrix(pvw, above);
    ocean->RenderTextures(renderer);
    renderer.PopShaderConstant(pvw);
    EXPECT_FALSE(ocean->IsBlendDirty());

    // The blend: one texel a tile.
    std::string report;
    const std::vector<uint8_t> blended = testsupport::ReadTexture(renderer, ocean->GetBlendedTexture(), kTiles, kTiles);
    EXPECT_EQ(Wrong(
                  blended, kTiles, kTiles,
                  [](int column, int) -> std::optional<Colour> { return Blended(column < kTiles / 2 ? kWest : kEast); },
                  report),
              0)
        << report;

    // The combined texture, at half the window: each pixel 3 world units. A world x samples the
    // tile textures at texel u x 8 - 0.5 (linear, clamped): pure west colour up to texel 3, pure
    // east from texel 4; between the two they blend.
    constexpr int kCombined = kWindow / 2;
    const std::vector<uint8_t> combined =
        testsupport::ReadTexture(renderer, ocean->GetCombinedTexture(), kCombined, kCombined);
    auto expected = [](int column, int) -> std::optional<Colour> {
        const float x = ((column + 0.5f) / kCombined * 2.0f - 1.0f) * kExtent;
        const float texel = (x + 2.0f * kTiles + 2.0f) / (4.0f * kTiles) * kTiles - 0.5f;
        if (texel > 2.95f && texel < 4.05f) return std::nullopt;
        const Tile tile = texel < 3.5f ? kWest : kEast;
        return Mix(Blended(tile), Texel(tile, 0), kNoise);
    };
    EXPECT_EQ(Wrong(combined, kCombined, kCombined, expected, report), 0) << report;
}

}  // namespace
}  // namespace oceanpixeltest
