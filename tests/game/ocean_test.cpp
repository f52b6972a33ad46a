// The ocean's per-tile textures as texel tables (source colours, the nearest passable colour, the
// blur against a plain reference), the background work of tile changes, the blend and combined
// passes' upkeep and the constants the ocean pushes.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "game/level/oceanrenderer.h"
#include "gamelib/game.h"
#include "logging_game_renderer.h"
#include "maplib/tilegrid.h"
#include "renderlib/hwtexture.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "support/test_support.h"
#include "support/tile_groups.h"
#include "util/event.h"

namespace {

using rendertest::LoggingGameRenderer;
using Texel = std::array<uint8_t, 4>;

// The tests lay a small tile grid, build an OceanRenderer over the layers the fixture holds, and
// compare the texels in its five texture builders byte by byte. Initialize and RebuildAll do the
// whole build at once, while OnTileChanged only patches source texels and marks textures dirty,
// leaving blur and upload to later Update calls. A tile must therefore be written to the grid
// before OnTileChanged is told of it. The blur has a slow reference beside it, and the last tests
// run the passes through a renderer to read draws, target sizes and pushed constants.
constexpr Tile kLand = 1, kSea = 10, kClear = 11, kClearToo = 12, kRock = 20, kRockToo = 21, kBare = 30;

// Fixture with the tile roles, the layer colours and the two event dispatchers each ocean is built
// on. An ocean keeps a lookup into this object and the dispatchers' addresses, so it must not
// outlive the fixture; the tests hold it in a local.
class OceanTest : public ::testing::Test {
protected:
    // The roles overlap on purpose: 11 and 12 are both Ocean and TransparentOcean, 10 is Ocean
    // alone. Tile 30 is in no range and gets no layer, and the rocks get a role but no layer
    // either.
    OceanTest() {
        groups.AddRole(TileRole::Land, 1, 9);
        groups.AddRole(TileRole::Ocean, 10, 12);
        groups.AddRole(TileRole::TransparentOcean, 11, 12);
        groups.AddRole(TileRole::Impassable, 20, 29);
        // Every layer but kBare's; kClear and kClearToo look alike.
        for (Tile t : {kLand, kSea, kClear, kClearToo})
            for (int slot = 0; slot < 5; ++slot) Layer(t, slot, 0.5f, 0.25f, 1.0f, 0.5f);
        // Only slots 0 and 3 set kSea apart from kClear. The tile change tests rely on it:
        // swapping the two must dirty textures 0 and 3 and leave 1 alone.
        Layer(kSea, 0, 0.1f, 0.2f, 0.3f, 0.4f);
        Layer(kSea, 3, 0.1f, 0.2f, 0.3f, 0.4f);
        Layer(kLand, 0, 1.5f, -1.0f, 0.0f, 1.0f);  // out of range: saturates
    }

    // Creates the tile's layer on first use; later calls overwrite one slot and leave the others,
    // so a test can recolour a tile after the constructor ran.
    void Layer(Tile tile, int slot, float r, float g, float b, float a) {
        auto& layer = layers[tile];
        if (!layer) layer = std::make_unique<MapLayerRenderData>(nullptr, nullptr, tile, 0, nullptr, nullptr, nullptr);
        layer->SetColor(slot, r, g, b, a);
    }
    // Without a renderer the ocean still fills its texel tables and counts uploads, which is all
    // the source and blur tests need. Tests that draw pass their own renderer, which must be
    // declared before the ocean so that it dies after it.
    std::unique_ptr<OceanRenderer> Make(Renderer* renderer = nullptr) {
        auto ocean = std::make_unique<OceanRenderer>(renderer, nullptr, &first, &second);
        ocean->SetLayerLookup([this](Tile t) -> const MapLayerRenderData* {
            // Uses find, not operator[], so that asking for a tile without a layer gives null and
            // adds no empty entry to the map.
            auto it = layers.find(t);
            return it == layers.end() ? nullptr : it->second.get();
        });
        return ocean;
    }
    static Texel At(const std::vector<uint8_t>& texels, const TileGrid& grid, int x, int y) {
        // Texels lie row by row, four bytes each: (2, 2) on a grid 40 wide starts at byte (2 * 40
        // + 2) * 4 = 328.
        const size_t i = (static_cast<size_t>(y) * grid.Width() + x) * 4;
        return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
    }
    // Runs the background work until nothing is dirty; the number of updates it took.
    static int Settle(OceanRenderer& ocean) {
        int updates = 0;
        // The cap turns work that never finishes into a wrong count instead of a hanging test. The
        // lambda is called on the spot and is true while at least one texture is dirty.
        while (updates < 100000 && [&] {
            for (int i = 0; i < OceanRenderer::kTextureCount; ++i)
                if (ocean.IsDirty(i)) return true;
            return false;
        }()) {
            // Each update does one step even when no time has passed, so the count doesn't depend
            // on a clock.
            ocean.Update(0.0f);
            ++updates;
        }
        return updates;
    }

    testsupport::AssertCounter asserts;
    testsupport::InstalledTileGroups groups;
    std::map<Tile, std::unique_ptr<MapLayerRenderData>> layers;
    cEventDispatcher first, second;
};

TEST_F(OceanTest, SourceTexelsTakeTheLayerSlotAndMinimapKindsTheirOwnAlpha) {
    TileGrid grid(5, 1);
    // The rock stands between kBare and kClear, so both are candidates in its first ring and the
    // search order decides.
    const Tile row[5] = {kSea, kLand, kBare, kRock, kClear};
    std::copy(row, row + 5, grid.Tiles());
    auto ocean = Make();
    ocean->Initialize(grid);
    struct Case {
        int texture, x;
        Texel texel;
    };
    const Case cases[] = {
        {0, 0, {25, 51, 76, 102}},  // 0.1 0.2 0.3 0.4 x 255, truncated
        {0, 1, {255, 0, 0, 255}},   // outside 0..1 saturates
        {0, 2, {0, 0, 0, 0}},       // no layer
        {3, 0, {25, 51, 76, 0}},    // minimap kinds: alpha 0 ...
        {4, 2, {0, 0, 0, 0}},
        {1, 4, {127, 63, 255, 127}},
        // ... and the impassable tile takes its nearest passable colour, alpha 255 for the minimap
        // kinds: ring 1 holds kBare (no layer) before kClear, in column order.
        {0, 3, {0, 0, 0, 0}},
        {3, 3, {0, 0, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(At(ocean->GetBuilder(c.texture)->GetSource(), grid, c.x, 0), c.texel)
            << "texture " << c.texture << " x " << c.x;
    for (int i = 0; i < OceanRenderer::kTextureCount; ++i) {
        EXPECT_EQ(ocean->GetBuilder(i)->GetUploads(), 1) << "no blur: the source is uploaded at once";
        // Compares addresses, not contents: with no blur set, the upload must come from the source
        // buffer itself and not from a copy.
        EXPECT_EQ(ocean->GetBuilder(i)->GetLastUpload(), &ocean->GetBuilder(i)->GetSource());
    }
    EXPECT_EQ(ocean->mTextureTransform[0], -12.0f);
    EXPECT_EQ(ocean->mTextureTransform[3], 0.25f);
}

TEST_F(OceanTest, TheRingSearchGoesRowByRowAndStopsAfterFifteenRings) {
    // Impassable everywhere but (3, 1) (sea) and (1, 2) (clear): the tile (2, 2) finds the sea in
    // the row above before the clear water to its left.
    TileGrid grid(40, 5);
    std::fill_n(grid.Tiles(), grid.CellCount(), kRock);
    // Both passable tiles touch (2, 2). Ring 1 starts with row 1, where (3, 1) lies, and reaches
    // (1, 2) only in the next row.
    grid.At(3, 1) = kSea;
    grid.At(1, 2) = kClear;
    auto ocean = Make();
    ocean->Initialize(grid);
    const auto& source0 = ocean->GetBuilder(0)->GetSource();
    const auto& source3 = ocean->GetBuilder(3)->GetSource();
    EXPECT_EQ(At(source0, grid, 2, 2), (Texel{25, 51, 76, 102}));
    EXPECT_EQ(At(source3, grid, 2, 2), (Texel{25, 51, 76, 255}));
    // Rings count the larger of the two axis distances: from (18, 2) to (3, 1) that is max(15, 1)
    // = 15, the last ring searched. One column further right it is 16.
    EXPECT_EQ(At(source0, grid, 18, 2), (Texel{25, 51, 76, 102})) << "15 rings from the sea";
    EXPECT_EQ(At(source3, grid, 19, 2), (Texel{0, 0, 0, 255})) << "16 rings: keeps its source texel";

    // After a change the same tile has no colour at all.
    grid.At(19, 2) = kRockToo;
    // The third argument is the cell's index in the grid, y * width + x, here 99. kRockToo is
    // impassable and has no layer, so the new texel is all zero.
    ocean->OnTileChanged(19, 2, 19 + 2 * 40, kRock, kRockToo);
    EXPECT_EQ(At(source3, grid, 19, 2), (Texel{0, 0, 0, 0}));
    // A texture turns dirty only if its texel really changes: here the alpha goes from 255 to 0.
    EXPECT_TRUE(ocean->IsDirty(3));
    EXPECT_FALSE(ocean->IsDirty(0)) << "texture 0 held (0, 0, 0, 0) already";
}

// The blur as the rules state it, texel by texel over whole windows.
std::vector<uint8_t> ReferenceBlur(const std::vector<uint8_t>& in, const OceanTextureShared& shared, int radius,
                                   bool alpha, bool minimap) {
    const int W = shared.width, H = shared.height;
    // Starting from a copy lets tiles that are neither transparent nor impassable keep their
    // texels, though their neighbours still read them. Sums read the input only, so texels already
    // written don't leak into later windows.
    std::vector<uint8_t> out = in;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            if (!shared.transparent[i] && !shared.impassable[i]) continue;
            // In an alpha pass the map's border is forced to opaque instead of averaged, and its
            // colour stays as it was.
            if (alpha && (x == 0 || y == 0 || x == W - 1 || y == H - 1)) {
                out[i * 4 + 3] = 255;
                continue;
            }
            uint64_t sum[4] = {}, count = 0;
            // The window is cut off at the map's edges and count holds only the texels inside, so
            // with radius 1 a corner divides by 4, not 9.
            for (int v = std::max(y - radius, 0); v <= std::min(y + radius, H - 1); ++v)
                for (int u = std::max(x - radius, 0); u <= std::min(x + radius, W - 1); ++u, ++count)
                    for (int c = 0; c < 4; ++c) sum[c] += in[(static_cast<size_t>(v) * W + u) * 4 + c];
            // An alpha pass writes alpha alone. A colour pass writes all four channels, except for
            // minimap textures, whose alpha is left to the alpha passes. Division truncates, so
            // the order and number of passes affect the exact bytes.
            if (alpha)
                out[i * 4 + 3] = static_cast<uint8_t>(sum[3] / count);
            else
                for (int c = 0; c < (minimap ? 3 : 4); ++c) out[i * 4 + c] = static_cast<uint8_t>(sum[c] / count);
        }
    return out;
}

TEST_F(OceanTest, BlocksOfRunningSumsBlurAsWholeWindowsDo) {
    // Two blocks across, tiles of every kind mixed, colours by position.
    TileGrid grid(300, 9);
    const Tile kinds[] = {kClear, kSea, kRock, kLand, kClearToo, kBare, kClear};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 300; ++x) grid.At(x, y) = kinds[(x * 7 + y * 3) % 7];
    // Gives kClearToo colours of its own here; with the constructor's it could not be told from
    // kClear in a sum.
    for (int i = 0; i < 5; ++i) Layer(kClearToo, i, 0.9f, 0.05f, 0.6f, 0.8f);
    struct Case {
        int radius, passes;
    };
    // Covers no blur, small windows, windows of 301 columns that are wider than the whole map, and
    // a radius so large that each window is the entire map.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 3}, Case{150, 2}, Case{1000000, 1}}) {
        auto ocean = Make();
        // The four values are colour radius and passes, then alpha radius and passes.
        for (int t = 0; t < OceanRenderer::kTextureCount; ++t) ocean->SetBlur(t, {c.radius, c.passes, c.radius, c.passes});
        ocean->Initialize(grid);
        const OceanTextureShared& shared = *ocean->GetShared();
        for (int t : {0, 3}) {
            const OceanTextureBuilder& builder = *ocean->GetBuilder(t);
            std::vector<uint8_t> expected = builder.GetSource();
            // Each pass reads the previous pass's result. For texture 3 the alpha passes follow
            // once all colour passes are done; texture 0 has no separate alpha passes.
            for (int p = 0; p < c.passes; ++p) expected = ReferenceBlur(expected, shared, c.radius, false, t == 3);
            if (t == 3)
                for (int p = 0; p < c.passes; ++p) expected = ReferenceBlur(expected, shared, c.radius, true, true);
            EXPECT_EQ(builder.GetResult(), expected) << "radius " << c.radius << " passes " << c.passes << " texture " << t;
            // With passes set, the upload comes from the result buffer, not the source.
            EXPECT_EQ(builder.GetLastUpload(), &builder.GetResult());
        }
    }
    // Radius 0 copies.
    auto ocean = Make();
    ocean->SetBlur(0, {0, 2, 0, 2});
    ocean->Initialize(grid);
    EXPECT_EQ(ocean->GetBuilder(0)->GetResult(), ocean->GetBuilder(0)->GetSource());
    // A blur below zero from a script acts as none.
    ocean->SetBlur(1, {-5, -3, -1, -1});
    EXPECT_EQ(ocean->GetBlur(1).colourRadius, 0);
    EXPECT_EQ(ocean->GetBlur(1).colourPasses, 0);
}

TEST_F(OceanTest, ATileChangeCostsPassesTimesBlocksStepsPlusOneUpload) {
    TileGrid grid(300, 4);  // 2 x 1 blocks
    std::fill_n(grid.Tiles(), grid.CellCount(), kClear);
    auto ocean = Make();
    ocean->SetBlur(0, {1, 3, 1, 3});
    ocean->SetBlur(3, {1, 1, 2, 2});
    ocean->Initialize(grid);
    // Initialize has uploaded already, so the checks below count from here.
    const int uploads0 = ocean->GetBuilder(0)->GetUploads(), uploads3 = ocean->GetBuilder(3)->GetUploads();

    // The same colours: nothing to do.
    grid.At(5, 1) = kClearToo;
    ocean->OnTileChanged(5, 1, 5 + 300, kClear, kClearToo);
    for (int i = 0; i < OceanRenderer::kTextureCount; ++i) EXPECT_FALSE(ocean->IsDirty(i));

    grid.At(6, 1) = kSea;
    ocean->OnTileChanged(6, 1, 6 + 300, kClear, kSea);
    EXPECT_TRUE(ocean->IsDirty(0));
    EXPECT_TRUE(ocean->IsDirty(3));
    EXPECT_FALSE(ocean->IsDirty(1)) << "kSea's slot 1 is kClear's";
    // Texture 0: 3 passes x 2 blocks + the upload; texture 3: (1 + 2) x 2 + the upload.
    EXPECT_EQ(Settle(*ocean), 7 + 7);
    EXPECT_EQ(ocean->GetBuilder(0)->GetUploads(), uploads0 + 1);
    EXPECT_EQ(ocean->GetBuilder(3)->GetUploads(), uploads3 + 1);
    EXPECT_TRUE(ocean->TakeMinimapRedraw()) << "the minimap textures finished";
    // Taking the flag clears it, so a finished rebuild asks for a single minimap redraw.
    EXPECT_FALSE(ocean->TakeMinimapRedraw());

    // Changes far more often than the work takes never allocate per change.
    const size_t capacity = ocean->GetShared()->scratch.capacity();
    for (int n = 0; n < 100000; ++n) {
        // The first change goes from kClear to kSea and the next back again, so each call is a
        // real change. No Update runs in between, so work keeps being restarted before it can
        // finish.
        const Tile from = grid.At(7, 2), to = n % 2 ? kClear : kSea;
        grid.At(7, 2) = to;
        ocean->OnTileChanged(7, 2, 7 + 600, from, to);
    }
    EXPECT_EQ(ocean->GetShared()->scratch.capacity(), capacity);
}

TEST_F(OceanTest, AnAllImpassableMapBuildsNothingUntilRebuildAll) {
    TileGrid grid(6, 6);
    std::fill_n(grid.Tiles(), grid.CellCount(), kRock);
    auto ocean = Make();
    ocean->Initialize(grid);
    // With no passable tile there is no colour to spread, so not even the source is uploaded.
    for (int i = 0; i < OceanRenderer::kTextureCount; ++i) EXPECT_EQ(ocean->GetBuilder(i)->GetUploads(), 0);
    // OnTileChanged is left out deliberately: RebuildAll must read the grid afresh, upload once
    // and leave nothing dirty. The corner (0, 0) then finds the sea two rings away.
    grid.At(2, 2) = kSea;
    ocean->RebuildAll(grid);
    for (int i = 0; i < OceanRenderer::kTextureCount; ++i) {
        EXPECT_EQ(ocean->GetBuilder(i)->GetUploads(), 1);
        EXPECT_FALSE(ocean->IsDirty(i));
    }
    EXPECT_EQ(At(ocean->GetBuilder(0)->GetSource(), grid, 0, 0), (Texel{25, 51, 76, 102}));
}

TEST_F(OceanTest, NoiseIndicesOutsideTheThreeAreReportedAndWriteNothing) {
    auto ocean = Make();
    // Index 2 is the last valid one; its value 4 must survive the three rejected calls, which
    // would write 9.
    ocean->SetNoiseParameters(2, 1, 2, 3, 4);
    const uint64_t before = asserts.Count();
    for (int index : {-1, 3, 1000}) ocean->SetNoiseParameters(index, 9, 9, 9, 9);
    EXPECT_EQ(asserts.Count() - before, 3u);
    EXPECT_EQ(ocean->mNoise[2][3], 4.0f);
    EXPECT_EQ(ocean->mNoise[0][0], 0.0f);
    ocean->OnTileChanged(0, 0, 0, 1, 2);  // before Initialize: ignored
}

TEST_F(OceanTest, TheBlendRedrawsOnceAndTheCombinedTargetFollowsTheWindow) {
    LoggingGameRenderer renderer;
    // The window size is set before the ocean is built because the combined target takes half of
    // it: 800 gives 400. The blended texture has one texel per tile instead, so 8.
    renderer.mWindowWidth = 800;
    renderer.mWindowHeight = 600;
    TileGrid grid(8, 4);
    std::fill_n(grid.Tiles(), grid.CellCount(), kClear);
    auto ocean = Make(&renderer);
    ocean->Initialize(grid);
    TextureManager& textures = *renderer.GetTextureManager();
    const auto width = [&](ResourceHandle h) { return static_cast<int>(textures.GetTexture(h)->Width()); };
    EXPECT_EQ(width(ocean->GetCombinedTexture()), 400);
    EXPECT_EQ(width(ocean->GetBlendedTexture()), 8);

    const auto blendDraws = [&] {
        // Drops what was logged before, so that only this frame's draws are counted.
        renderer.Take();
        ocean->RenderTextures(renderer);
        int draws = 0;
        for (const std::string& line : renderer.Take()) draws += line.rfind("Draw ", 0) == 0;
        return draws - 1;  // the combined pass draws every frame
    };
    ocean->SetTextureBlendAmount(0.5f);
    // Setting an amount only marks the blend for redrawing, so two calls before a frame still cost
    // one draw.
    ocean->SetTextureBlendAmount(0.5f);
    EXPECT_EQ(blendDraws(), 1);
    ocean->SetTextureBlendAmount(0.5f);
    EXPECT_EQ(blendDraws(), 0) << "the same amount again";
    ocean->SetTextureBlendAmount(0.75f);
    EXPECT_EQ(blendDraws(), 1);
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(OceanRenderer::kNoiseLayerConstants[0]), nullptr) << "popped";

    // Either window-size event remakes the target at half the new size, or a quarter with small
    // textures.
    renderer.mWindowWidth = 640;
    renderer.mWindowHeight = 480;
    cEvent resized;
    resized.type = 5;
    first.Dispatch(resized);
    ocean->RenderTextures(renderer);
    EXPECT_EQ(width(ocean->GetCombinedTexture()), 320);
    // This switch is static and would reach other tests, so it is put back right after the draw.
    // The window stays 640 wide, so the step from 320 to 160 comes from the switch alone.
    HWTexture::SetUseSmallTextures(true);
    resized.type = 1;
    second.Dispatch(resized);
    ocean->RenderTextures(renderer);
    HWTexture::SetUseSmallTextures(false);
    EXPECT_EQ(width(ocean->GetCombinedTexture()), 160);
}

TEST_F(OceanTest, NoiseLayersScrollWithTheClockAlongTheirAngle) {
    LoggingGameRenderer renderer;
    auto ocean = Make(&renderer);
    ocean->SetNoiseParameters(1, 90.0f, 2.0f, 7.0f, 8.0f);
    ocean->SetTextureBlendAmount(0.25f);
    // The renderer's clock is real time: the layer's offset lies between two readings around the call.
    const float before = renderer.GetTime();
    ocean->SetNoiseUniforms(renderer, true);
    const float after = renderer.GetTime();
    const ShaderConstantSet& constants = *renderer.GetShaderConstants();
    const float* layer = constants.GetTop(OceanRenderer::kNoiseLayerConstants[1])->mData;
    // At 90 degrees the x part should be zero, but the float cosine isn't exactly so, and its
    // error grows with the clock; hence a tolerance that grows too.
    EXPECT_NEAR(layer[0], 0.0f, 1e-4f * (1.0f + after));
    // The y part is speed times time, here 2 * t, with t between the two readings. The small
    // relative slack absorbs rounding.
    EXPECT_GE(layer[1], 2.0f * before * (1.0f - 1e-5f));
    EXPECT_LE(layer[1], 2.0f * after * (1.0f + 1e-5f));
    EXPECT_EQ(layer[2], 7.0f);
    EXPECT_EQ(layer[3], 8.0f);
    EXPECT_EQ(constants.GetTop(OceanRenderer::kBlendParametersConstant)->mData[0], 0.25f);
    // The flag must match the one given to SetNoiseUniforms, so that the pop removes just what was
    // pushed.
    ocean->PopShaderConstants(renderer, true);
    for (uint32_t hash : OceanRenderer::kNoiseLayerConstants) EXPECT_EQ(constants.GetTop(hash), nullptr);
    EXPECT_EQ(constants.GetTop(OceanRenderer::kTextureTransformConstant), nullptr);
}

}  // namespace
