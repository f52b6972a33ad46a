// Waterfalls (scrolls, placement, refusals), waves (phases, the camera-following offsets and sway
// table, vertices) and roads (the on-road quadtree against every triangle, culled draws, the
// scroll constant, refused strip calls).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/components/roadmanagercomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/waterfallrenderer.h"
#include "logging_game_renderer.h"
#include "minimap_world.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "mathlib/frustum.h"
#include "renderlib/shaderconstantset.h"
#include "support/test_support.h"
#include "util/pcg32.h"

namespace {

using rendertest::LoggingGameRenderer;

// The ground from straight above over world x in [x0, x1] and z in [z0, z1].
ViewData TopView(float x0, float x1, float z0, float z1) {
    Matrix4 projection, view;
    // The extents are halved around a camera set over the middle. TopView(0, 40, -10, 10) puts the
    // eye at (20, 50, 0) and sees 20 to each side in x and 10 in z; the ground lies at depth 50,
    // well within the 1 to 100 range.
    projection.MakeOrthographic(-(x1 - x0) / 2, (x1 - x0) / 2, -(z1 - z0) / 2, (z1 - z0) / 2, 1.0f, 100.0f);
    // Looking straight down, the usual y up would be parallel to the view direction and give no
    // basis, so z serves as up.
    Vector3 forward(0, -1, 0), up(0, 0, 1);
    view.MakeLookAt(Vector3((x0 + x1) / 2, 50.0f, (z0 + z1) / 2), forward, up);
    return ViewData{view, projection, Frustum(projection * view)};
}

// --- Waterfalls ----------------------------------------------------------------------------------

TEST(Waterfalls, ScrollsAdvanceBySpeedAndRestartPastTenThousand) {
    testsupport::AssertCounter asserts;
    // No renderer and no layer manager: the scroll arithmetic needs neither.
    WaterfallRenderer falls(nullptr, "shaders/waterfall2.qsh", nullptr);
    falls.SetNoiseParameters(0, 7.0f, 2.0f, 3.0f, 4.0f);
    falls.SetNoiseParameters(1, 0.0f, -1.0f, 0.0f, 0.0f);
    // The speed is the third argument: 2 per second over steps of 0.5 s adds 1 each time. The
    // second noise layer runs backwards, reaching -1 * 0.5 * 3 = -1.5 after the loop.
    for (int i = 1; i <= 3; ++i) {
        falls.Update(0.5f);
        EXPECT_EQ(falls.mConstants.scroll0[1], static_cast<float>(i));
    }
    EXPECT_EQ(falls.mConstants.scroll1[1], -1.5f);
    // One step below the limit. The limit itself still stands, and the step to 10001 restarts at 0
    // without carrying over the excess 1.
    falls.mConstants.scroll0[1] = 9999.0f;
    falls.Update(0.5f);
    EXPECT_EQ(falls.mConstants.scroll0[1], 10000.0f) << "not past yet";
    falls.Update(0.5f);
    EXPECT_EQ(falls.mConstants.scroll0[1], 0.0f);

    // The valid indices are 0 and 1. A refused call raises one assertion and writes nothing, as
    // the unchanged values below show.
    for (int index : {-1, 2}) falls.SetNoiseParameters(index, 9, 9, 9, 9);
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(falls.mConstants.noise[0][0], 7.0f);
    EXPECT_EQ(falls.mConstants.noise[1][1], -1.0f);
    EXPECT_FALSE(falls.CollectVisibleWaterfalls(TopView(-10, 10, -10, 10), {})) << "no layer manager yet";
}

TEST(Waterfalls, ASpotAtAngleNinetyTurnsTheMeshAQuarterAndScalesIt) {
    const Matrix4 w = WaterfallRenderer::SpotWorld({10.0f, -1.0f, 6.0f, 90.0f, 0});
    // Mesh x (width 4) goes to world -z, mesh z (depth 3.99) to world x, y stays 4 tall.
    const float expected[16] = {0, 0, 3.99f, 10, 0, 4, 0, -1, -4, 0, 0, 6, 0, 0, 0, 1};
    // Rows come first in the array and the translation sits in the fourth column, so mesh point
    // (1, 0, 0) lands at (10, -1, 6 - 4) = (10, -1, 2). The tolerance covers the cosine of 90
    // degrees, which is not exactly 0 in floats.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(w.m[i], expected[i], 1e-5f) << i;
}

TEST(Waterfalls, SpotsDrawNearestFirst) {
    // Distances from the origin are 10, 3 and 7, each along a different axis and one on the
    // negative side, so sorting by a single or signed coordinate would give another order.
    std::vector<WaterfallSpot> spots = {{10, 0, 0, 0, 0}, {0, 3, 0, 0, 1}, {0, 0, -7, 0, 0}};
    WaterfallRenderer::SortNearestFirst(spots, Vector3(0, 0, 0));
    EXPECT_EQ(spots[0].y, 3.0f);
    EXPECT_EQ(spots[1].z, -7.0f);
    EXPECT_EQ(spots[2].x, 10.0f);
}

// --- Waves ---------------------------------------------------------------------------------------

TEST(Waves, PhasesArePushedApartWhenConsecutiveDrawsLieClose) {
    WaveComponent waves;
    pcg32_srand(7);
    waves.BuildGeometry();
    // The same seed again: the loop replays the generator in step with BuildGeometry, so it must
    // take the same numbers in the same order.
    pcg32_srand(7);
    const float* phases = waves.GetPhases();
    int pushed = 0;
    for (int i = 0; i < WaveComponent::kWaves; ++i) {
        // Scales 32 random bits to [0, 1) and then to a full turn.
        const float drawn = static_cast<float>(pcg32_rand32()) * (1.0f / 4294967296.0f) * 6.2831855f;
        // Compares the raw draw with the previous phase as stored, that is after any push. With
        // 2.0 stored and 2.3 drawn the gap is 0.3, so the phase becomes 2.3 + 0.6 plus up to pi
        // more. The result isn't wrapped back below 2 pi.
        if (i > 0 && std::fabs(phases[i - 1] - drawn) < 0.6f) {
            // The second number is drawn for close pairs alone. Drawing it for every wave would
            // shift the rest of the sequence and break the comparison from there on.
            const float extra = static_cast<float>(pcg32_rand32()) * (1.0f / 4294967296.0f) * 3.14159265f;
            EXPECT_GE(phases[i] - drawn, 0.6f - 1e-6f) << i;
            EXPECT_NEAR(phases[i] - drawn, extra + 0.6f, 1e-5f) << i;
            ++pushed;
        } else {
            EXPECT_EQ(phases[i], drawn) << i;
        }
    }
    // Keeps the test from passing without ever reaching the push branch.
    EXPECT_GT(pushed, 0) << "the seed makes at least one close pair";
}

TEST(Waves, PhaseTimeWrapsAtTwoPiOverTheFrequency) {
    WaveComponent waves;
    waves.Update(1.0f);
    EXPECT_EQ(waves.GetPhaseTime(), 0.0f) << "nothing advances before the geometry";
    waves.BuildGeometry();
    // The period at frequency 3 is 2 pi / 3, about 2.0944, so 2.0 is still short of it. The next
    // 0.2 passes it and leaves about 0.1056: the remainder is kept, unlike the waterfalls' restart
    // at 0.
    waves.Update(2.0f);
    EXPECT_FLOAT_EQ(waves.GetPhaseTime(), 2.0f);
    waves.Update(0.2f);
    EXPECT_NEAR(waves.GetPhaseTime(), 2.2f - 6.2831855f / 3.0f, 1e-5f);
}

// The draw's camera part with the camera at p looking along d.
void FollowCamera(WaveComponent& waves, const Vector3& p, const Vector3& d, float sway[64]) {
    // Overwriting the camera fields of a cached draw lets the tests steer the waves without a
    // simulation camera. Follow keeps state in the component, so the order of the calls matters:
    // each one adds the travel since the last.
    WaveDraw draw = waves.CacheForRender();
    draw.position = p;
    draw.direction = d;
    waves.Follow(draw, sway);
}

TEST(Waves, OneSpacingForwardRotatesTheSwayTableByOneAndADownwardCameraKeepsItsHeading) {
    WaveComponent waves;
    // Texture u length 4, spacing 10 between waves, base height -1.
    waves.SetWaveParams(4.0f, 10.0f, -1.0f);
    waves.BuildGeometry();
    float before[64], after[64];
    FollowCamera(waves, Vector3(0, 20, 0), Vector3(0, -0.5f, 1), before);
    FollowCamera(waves, Vector3(0, 20, 10), Vector3(0, -0.5f, 1), after);
    // The stored offset is the whole travel, not yet reduced by the spacing.
    EXPECT_FLOAT_EQ(waves.GetForwardOffset(), 10.0f);
    // The table holds 32 slots of two floats. A wave that moves one place takes its sway along, so
    // slot n turns up in slot n + 1 and slot 31 in slot 0; without this the waves would jump
    // whenever the mesh snaps by a spacing.
    for (int slot = 0; slot < 32; ++slot) {
        EXPECT_EQ(after[2 * ((slot + 1) % 32)], before[2 * slot]) << slot;
        EXPECT_EQ(after[2 * ((slot + 1) % 32) + 1], before[2 * slot + 1]) << slot;
    }
    // Sideways travel scrolls the texture by distance / u length.
    FollowCamera(waves, Vector3(8, 20, 10), Vector3(0, -0.5f, 1), after);
    // 8 units towards +x over a u length of 4 give -2.
    EXPECT_FLOAT_EQ(waves.GetSideOffset(), -2.0f);
    // Straight down: the last forward direction (+z) still holds.
    FollowCamera(waves, Vector3(8, 20, 13), Vector3(0, -1, 0), after);
    EXPECT_FLOAT_EQ(waves.GetForwardOffset(), 13.0f);
    EXPECT_TRUE(std::isfinite(waves.GetSideOffset()));
    for (float s : after) EXPECT_TRUE(std::isfinite(s));
}

// A spacing or u length of 0 (or no finite number) would turn the scroll offsets into NaN for
// good: such parameters are refused and the last good ones kept, and waves never given any keep
// still.
TEST(Waves, ParametersThatWouldPoisonTheScrollAreRefused) {
    testsupport::LogCapture log;
    float sway[64];
    WaveComponent unset;
    // No parameters were ever set here, so travel in both directions must leave both offsets at 0.
    FollowCamera(unset, Vector3(0, 20, 0), Vector3(0, -0.5f, 1), sway);
    FollowCamera(unset, Vector3(3, 20, 5), Vector3(0, -0.5f, 1), sway);
    EXPECT_EQ(unset.GetForwardOffset(), 0.0f);
    EXPECT_EQ(unset.GetSideOffset(), 0.0f);

    const float inf = INFINITY, nan = NAN;
    // One bad value per row: each length at 0, a NaN u length, an infinite spacing and a NaN base.
    // One bad value refuses the whole set.
    const struct {
        float uLength, spacing, base;
    } refused[] = {{0, 10, -1}, {4, 0, -1}, {nan, 10, -1}, {4, inf, -1}, {4, 10, nan}};
    for (const auto& params : refused) {
        WaveComponent waves;
        waves.SetWaveParams(4.0f, 10.0f, -1.0f);
        // Cleared after the good call, so the message found below belongs to the refused one.
        log.Clear();
        waves.SetWaveParams(params.uLength, params.spacing, params.base);
        EXPECT_TRUE(log.Contains("[WaveComponent]")) << params.uLength << " " << params.spacing;
        // Starts at the origin, then travels 10 forward and 8 sideways, then 1 more forward. With
        // the good values still in force that makes 11 forward and -8 / 4 = -2 sideways.
        FollowCamera(waves, Vector3(0, 20, 0), Vector3(0, -0.5f, 1), sway);
        FollowCamera(waves, Vector3(8, 20, 10), Vector3(0, -0.5f, 1), sway);
        FollowCamera(waves, Vector3(8, 20, 11), Vector3(0, -0.5f, 1), sway);
        EXPECT_FLOAT_EQ(waves.GetForwardOffset(), 11.0f) << params.uLength << " " << params.spacing;
        EXPECT_FLOAT_EQ(waves.GetSideOffset(), -2.0f) << params.uLength << " " << params.spacing;
    }
}

TEST(Waves, GoldenVertices) {
    std::vector<WaveVertex> v(WaveComponent::kVertices);
    WaveComponent::WriteVertices(std::span<WaveVertex, WaveComponent::kVertices>(v.data(), v.size()), 8.0f, 2.0f,
                                 4.0f, 10.0f, -1.0f);
    // The height of the tolerance is for z alone; the other fields must match exactly.
    const auto same = [](const WaveVertex& a, std::array<float, 6> b) {
        return a.x == b[0] && a.y == b[1] && std::fabs(a.z - b[2]) < 1e-4f && a.w == b[3] && a.u == b[4] && a.v == b[5];
    };
    // A quad 8 wide and 2 high gives corners at 4 and 1 from the centre, with u running up to 8 /
    // 4 = 2. The fourth component is the wave's index. Wave 0 is the farthest: from there to wave
    // 31 z falls by 31 * 10 = 310.
    EXPECT_TRUE(same(v[0], {-4, 1, 330.71654f, 0, 2, 0.98f}));
    EXPECT_TRUE(same(v[1], {4, 1, 330.71654f, 0, 0.02f, 0.98f}));
    EXPECT_TRUE(same(v[2], {4, -1, 330.71654f, 0, 0.02f, 0.02f}));
    EXPECT_TRUE(same(v[191], {-4, -1, 20.71654f, 31, 2, 0.02f})) << "wave 31 is the nearest";
}

// The waves' draw under a camera at (10, 30, -20) looking down to the north-east, every state
// call and the constants the draw runs with.
TEST(Waves, GoldenDrawLog) {
    minimaptest::MiniMapWorld world(false);
    world.sim->SetCameraController(new CameraController(world.sim.get()));
    Camera& camera = *world.sim->GetMainCamera();
    const Vector3 direction = Vector3(0.6f, -0.64f, 0.48f);
    camera.Init(Vector3(10.0f, 30.0f, -20.0f), direction, Vector3(0.0f, 1.0f, 0.0f), 1.0f, 200.0f);
    rendertest::LoggingGameRenderer& renderer = world.renderer;
    // Put in place before the component is added, since it finds its effect and texture by name.
    const ResourceHandle effect = renderer.PutEffect("shaders/waves.qsh");
    const ResourceHandle texture =
        renderer.GetTextureManager()->AddNamed(new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0),
                                               "images/waves.tex", nullptr);
    WaveComponent& waves = world.AddWaves(7);
    ASSERT_EQ(waves.GetEffect(), effect);
    ASSERT_EQ(waves.GetTexture(), texture);

    const ShaderConstantSet& constants = *renderer.GetShaderConstants();
    // The constants are pushed around the draw and popped after it, so their values have to be
    // read while the draw runs.
    renderer.device->onDraw = [&] {
        const RenderState& state = renderer.GetRenderState();
        const float* up = constants.GetTop(WaveComponent::kUpConstant)->mData;
        const float* offset = constants.GetTop(WaveComponent::kOffsetConstant)->mData;
        const float* sway = constants.GetTop(WaveComponent::kSwayConstant)->mData;
        char line[200];
        std::snprintf(line, sizeof line, "  stencil %d/%d depth %d/%d up %g,%g,%g offset %g,%g sway %g,%g",
                      static_cast<int>(state.mPendingStencil.mFunction), state.mPendingStencil.mReference,
                      static_cast<int>(state.mPendingDepth.mFunction), state.mPendingDepth.mWrite ? 1 : 0, up[0],
                      up[1], up[2], offset[0], offset[1], sway[0], sway[1]);
        renderer.device->Log(line);
    };
    // Drops what the set-up logged, leaving the draw's own lines for the comparison.
    renderer.Take();
    // Flattened and normalised, the heading is (0.78087, 0, 0.62470). Travel from the origin to
    // (10, -20) is then 7.8087 - 12.494 = -4.6852 forward, within one spacing, and 21.864
    // sideways, which over the u length of 4 gives -5.4661.
    waves.Render(renderer, Matrix4::Identity, TopView(-10, 10, -10, 10), waves.CacheForRender());
    // The callback refers to locals of this test, so it is removed once the draw is done.
    renderer.device->onDraw = nullptr;
    // Premultiplied, the texture repeating, stencil not-equal 1, depth less-equal without writes; up
    // (0, up y, ...), the offsets of the camera's travel from the origin (sideways / u length, forward
    // modulo the spacing), the mesh at the camera's ground point.
    EXPECT_EQ(renderer.Take(), (std::vector<std::string>{
                                   "Blend 3", "Texture 0 0", "Address 0 0 0",
                                   "  stencil 5/1 depth 3/0 up 0,1,0 offset -5.46608,-4.68521 sway 0.38517,-0.223855",
                                   "Draw vb=1 0+4294967295 fx=0 at=10,-20"}));
    // Null shows that the push was matched by a pop.
    EXPECT_EQ(constants.GetTop(WaveComponent::kSwayConstant), nullptr);
}

// --- Roads ---------------------------------------------------------------------------------------

// Triangles put in place by hand, as the road builder would leave them.
class HandRoads : public RoadManagerComponent {
public:
    // A strip of count vertices zig-zagging along x from x0 between z0 and z0 + width.
    void AddStripRoad(float x0, float z0, float step, float width, int count) {
        // Adds an entry for the road to each of the parallel lists, which is why back() below
        // reaches the new road in both the raw data and the boxes.
        BeginRoad();
        RawStrip& strip = mRoadRawData.back()[SplineVB::Center];
        // i / 2 gives two vertices the same x and i % 2 picks the side. Ten vertices at step 2
        // therefore span 4 * 2 = 8 in x, and count vertices make count - 2 triangles.
        for (int i = 0; i < count; ++i)
            strip.mVertices.push_back({Vector3(x0 + step * static_cast<float>(i / 2), 0, z0 + (i % 2) * width)});
        AABB& box = mRoadVisData.back();
        // Culling uses this box, which has to be set by hand because no vertex buffer is
        // generated. The 0.1 up and down gives the flat strip some thickness.
        box = AABB(Vector3(x0, -0.1f, z0), Vector3(x0 + step * static_cast<float>((count - 1) / 2), 0.1f, z0 + width));
    }
    void SetStrip(size_t road, int strip, RoadStripRenderData data) {
        // Replacing the strip's data would also replace its buffer handle, so the one from
        // SetBuffers is saved and put back.
        const ResourceHandle buffer = mRoadRenderData[road][static_cast<size_t>(strip)].vertexBuffer;
        mRoadRenderData[road][static_cast<size_t>(strip)] = data;
        mRoadRenderData[road][static_cast<size_t>(strip)].vertexBuffer = buffer;
    }
    // Numbers the buffers in sequence, road by road and strip by strip, so a handle in the log
    // tells which strip was drawn.
    void SetBuffers(ResourceHandle first) {
        for (auto& road : mRoadRenderData)
            for (RoadStripRenderData& strip : road) strip.vertexBuffer = first++;
    }
    // The handles were made up and name no real buffer. This body runs before the base destructor,
    // which then finds them already invalid.
    ~HandRoads() override {
        for (auto& road : mRoadRenderData)
            for (RoadStripRenderData& strip : road) strip.vertexBuffer = INVALID_RESOURCE_HANDLE;
    }
};

// The plain reference for the quadtree: tests the point against every triangle in turn.
bool OnAnyTriangle(const RoadManagerComponent& roads, float x, float z) {
    for (const RoadTriangle& t : roads.GetTriangles())
        if (PointInTriangle2D(Vector2(x, z), Vector2(t.p[0], t.p[1]), Vector2(t.p[2], t.p[3]), Vector2(t.p[4], t.p[5])))
            return true;
    return false;
}

TEST(Roads, TheQuadtreeAnswersAsEveryTriangleDoesButNotOnTheFarEdges) {
    HandRoads roads;
    EXPECT_FALSE(roads.IsOnRoad(0, 0)) << "no quadtree yet";
    roads.AddStripRoad(-40, -3, 2.0f, 6.0f, 80);
    roads.AddStripRoad(-10, -30, 1.5f, 4.0f, 40);
    roads.GenerateQuadTree();
    // 80 and 40 vertices make 78 and 38 triangles.
    EXPECT_EQ(roads.GetTriangles().size(), 78u + 38u);
    int on = 0;
    // The grid reaches past the network on every side, and its steps don't divide the strips'
    // spacing, so the samples fall at varied places within the triangles.
    for (float x = -45.0f; x <= 45.0f; x += 0.37f)
        for (float z = -35.0f; z <= 8.0f; z += 0.29f) {
            const bool expected = OnAnyTriangle(roads, x, z);
            ASSERT_EQ(roads.IsOnRoad(x, z), expected) << x << ", " << z;
            on += expected;
        }
    // Without points on the road, two answers of false everywhere would also agree.
    EXPECT_GT(on, 100);
    // The network's maximum x and z are outside; a point inside near them is on.
    const float* bounds = roads.GetQuadTree()->bounds;
    EXPECT_FALSE(roads.IsOnRoad(bounds[2], 0.0f));
    EXPECT_FALSE(roads.IsOnRoad(-39.0f, bounds[3]));
    EXPECT_TRUE(roads.IsOnRoad(-39.0f, 2.9f));
}

TEST(Roads, FiveTrianglesNarrowerThanTwoStayInOneLeaf) {
    HandRoads narrow;
    // 7 vertices make 3 steps of 0.25. The 10 units of depth don't cause a split, so the width in
    // x is what counts here.
    narrow.AddStripRoad(0, 0, 0.25f, 10.0f, 7);  // 5 triangles, 0.75 wide
    narrow.GenerateQuadTree();
    EXPECT_EQ(narrow.GetQuadTree()->triangles.size(), 5u);
    for (const auto& child : narrow.GetQuadTree()->children) EXPECT_EQ(child, nullptr);

    HandRoads wide;
    wide.AddStripRoad(0, 0, 1.0f, 1.0f, 7);  // the same five, 3 wide: split
    wide.GenerateQuadTree();
    // Splitting hands the triangles on to the children, so the root keeps none.
    EXPECT_TRUE(wide.GetQuadTree()->triangles.empty());
    EXPECT_NE(wide.GetQuadTree()->children[0], nullptr);
}

TEST(Roads, DrawsGoKindByKindSkipCulledRoadsAndPushTheScrollOnlyWhenItMoved) {
    LoggingGameRenderer renderer;
    HandRoads roads;
    roads.SetRenderer(&renderer);
    roads.AddStripRoad(-40, -3, 2.0f, 6.0f, 10);  // x -40 .. -32
    roads.AddStripRoad(20, -3, 2.0f, 6.0f, 10);   // x 20 .. 28
    roads.SetBuffers(100);                        // road 0: 100..103, road 1: 104..107
    // Strip calls act on the road begun last, so this must come after road 1 and before the empty
    // road below.
    roads.SetStripUVAnimStep(2, 1.0f, 0.5f);     // road 1's edges scroll
    // 2 s at (1, 0.5) per second give the offset (2, 1), which appears for buffer 104 + 2 = 106
    // alone.
    roads.Update(2.0f);
    roads.BeginRoad();  // no vertices yet: an empty box, drawn nowhere
    std::vector<std::string> offsets;
    renderer.device->onDraw = [&] {
        const float* top = renderer.GetShaderConstants()->GetTop(RoadManagerComponent::kUVOffsetConstant)->mData;
        // Pairs the bound vertex buffer with the scroll in force at that draw, so a value left
        // over from the previous strip would show.
        offsets.push_back(std::to_string(renderer.GetRenderState().mSelectedVertexBuffer) + ":" +
                          std::to_string(top[0]) + "," + std::to_string(top[1]));
    };
    renderer.Take();
    // The view covers x 0 to 40: road 0 ends at -32 and is culled, road 1 lies fully inside.
    roads.Render(renderer, TopView(0, 40, -10, 10), 55, true);
    renderer.device->onDraw = nullptr;
    EXPECT_EQ(offsets, (std::vector<std::string>{"104:0.000000,0.000000", "105:0.000000,0.000000",
                                                 "106:2.000000,1.000000", "107:0.000000,0.000000"}));
    int draws = 0;
    for (const std::string& line : renderer.Take())
        if (line.rfind("Draw ", 0) == 0) {
            ++draws;
            // The effect passed to Render replaces the strips' own in every draw.
            EXPECT_NE(line.find("fx=55"), std::string::npos) << line;
        }
    EXPECT_EQ(draws, 4) << "road 0 is out of view for every kind";
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(RoadManagerComponent::kUVOffsetConstant), nullptr);
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(RoadManagerComponent::kWidthConstant), nullptr);
}

// Every state call and draw of both forms, with the constants each draw runs with.
TEST(Roads, GoldenDrawLogs) {
    LoggingGameRenderer renderer;
    HandRoads roads;
    roads.SetRenderer(&renderer);
    roads.AddStripRoad(20, -3, 2.0f, 6.0f, 10);
    roads.SetBuffers(100);
    for (int strip = 0; strip < SplineVB::kStripCount; ++strip) {
        const auto base = static_cast<ResourceHandle>(10 * strip);
        // Handles that differ by strip and role, so a mix-up shows in the log: strip 2 has effect
        // 21, shape texture 22, detail texture 23 and minimap texture 24. The wrap pairs run (0,
        // 2), (1, 1), (2, 0), (0, 2), which would also expose swapped axes.
        roads.SetStrip(0, strip, {base + 1, base + 2, base + 3, base + 4, strip % 3, 2 - strip % 3, {}, {}});
    }
    roads.SetStripUVAnimStep(1, 0.5f, 0.25f);
    // For strip 1 this makes 2 * (0.5, 0.25) = (1, 0.5).
    roads.Update(2.0f);
    const ShaderConstantSet& constants = *renderer.GetShaderConstants();
    renderer.device->onDraw = [&] {
        const float* offset = constants.GetTop(RoadManagerComponent::kUVOffsetConstant)->mData;
        const float* widths = constants.GetTop(RoadManagerComponent::kWidthConstant)->mData;
        renderer.device->Log("  offset " + std::to_string(offset[0]) + "," + std::to_string(offset[1]) + " widths " +
                             std::to_string(widths[0]) + "," + std::to_string(widths[1]));
    };
    renderer.Take();
    // Both forms are drawn from the same state, with the log emptied in between, so differences
    // come from the effect handle and the minimap flag alone.
    roads.Render(renderer, TopView(0, 40, -10, 10), INVALID_RESOURCE_HANDLE, false);
    const std::vector<std::string> world = renderer.Take();
    roads.Render(renderer, TopView(0, 40, -10, 10), 55, true);
    const std::vector<std::string> minimap = renderer.Take();
    renderer.device->onDraw = nullptr;
    // Strip by strip: its effect (or the minimap's), shape texture clamped, detail texture (the
    // minimap's own there) with the strip's wrap, mip filtering only in the world; strip 1's scroll
    // pushed for its draw alone.
    const auto expected = [](bool inMinimap) {
        // The blend state is set once, ahead of the strips.
        std::vector<std::string> lines = {"Blend 3"};
        for (int strip = 0; strip < SplineVB::kStripCount; ++strip) {
            const int base = 10 * strip;
            const std::string wrap = std::to_string(strip % 3) + " " + std::to_string(2 - strip % 3);
            lines.insert(lines.end(),
                         {"Texture 0 " + std::to_string(base + 2), "Address 0 3 3",
                          "Texture 1 " + std::to_string(base + (inMinimap ? 4 : 3)),
                          std::string("Filter 0 1 1 ") + (inMinimap ? "0" : "2"), "Address 1 " + wrap,
                          std::string("  offset ") + (strip == 1 ? "1.000000,0.500000" : "0.000000,0.000000") +
                              " widths 4.000000,29.000000",
                          "Draw vb=" + std::to_string(100 + strip) + " 0+4294967295 fx=" +
                              (inMinimap ? std::string("55") : std::to_string(base + 1))});
        }
        return lines;
    };
    EXPECT_EQ(world, expected(false));
    EXPECT_EQ(minimap, expected(true));
}

TEST(Roads, StripCallsWithoutARoadOrOutsideTheFourStripsAreRefused) {
    testsupport::LogCapture log;
    HandRoads roads;
    // No road has been begun, so there is no entry for these calls to act on; they must neither
    // create one nor reach into an empty list.
    roads.SetStripWrapMode(0, 1, 1);
    roads.SetStripUVAnimStep(1, 1.0f, 1.0f);
    roads.GenerateVB(4, RoadWidths{}, false);
    EXPECT_TRUE(roads.GetRenderData().empty());
    roads.BeginRoad();
    // Just below the range, just past its end and far outside.
    for (int strip : {-1, 4, 1000000}) {
        roads.SetStripWrapMode(strip, 1, 1);
        roads.SetStripEffect(strip, "x");
        roads.SetStripTextures(strip, "a", "b", "c");
    }
    // An assertion rather than an expectation, since the loop indexes the first road.
    ASSERT_EQ(roads.GetRenderData().size(), 1u);
    for (const RoadStripRenderData& strip : roads.GetRenderData()[0]) {
        EXPECT_EQ(strip.wrapU, 0);
        EXPECT_EQ(strip.effect, INVALID_RESOURCE_HANDLE);
    }
    // The last valid index still takes effect, so the upper bound isn't one too tight.
    roads.SetStripWrapMode(3, 1, 3);
    EXPECT_EQ(roads.GetRenderData()[0][3].wrapV, 3);
}

}  // namespace
