// The ground renderer's passes as draw logs, the underground walls as vertex tables with their
// region queue, and the waterfall mesh set read from its relocatable block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "game/level/maprenderer.h"
#include "game/level/oceanrenderer.h"
#include "game/level/underground.h"
#include "game/level/waterfallmeshset.h"
#include "logging_game_renderer.h"
#include "maplib/tilegrid.h"
#include "mathlib/frustum.h"
#include "renderlib/hwtexture.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "simlib/scenegraphnode.h"
#include "support/test_support.h"
#include "support/tile_groups.h"

namespace {

using rendertest::LoggingGameRenderer;

// Every list of both styles holds one rectangle; element i has u1 = i.
std::string FullAtlas() {
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (int n = 1; n <= 48; ++n) {
        if (n == 17) continue;
        const std::string i = std::to_string(n);
        xml += "<Element name=\"" + i + "\" u1=\"" + i + "\" v1=\"0.25\" u2=\"" + std::to_string(n + 1) +
               "\" v2=\"0.75\"/>";
    }
    return xml + "</Elements></Atlas>";
}

// The ground from straight above over world x in [x0, x1] and z in [z0, z1].
ViewData TopView(float x0, float x1, float z0, float z1) {
    Matrix4 projection, view;
    projection.MakeOrthographic(-(x1 - x0) / 2, (x1 - x0) / 2, -(z1 - z0) / 2, (z1 - z0) / 2, 1.0f, 100.0f);
    Vector3 forward(0, -1, 0), up(0, 0, 1);
    view.MakeLookAt(Vector3((x0 + x1) / 2, 50.0f, (z0 + z1) / 2), forward, up);
    return ViewData{view, projection, Frustum(projection * view)};
}

constexpr Tile kGrass = 1, kSand = 2, kClearWater = 11, kVoid = 0;

class GroundTest : public ::testing::Test {
protected:
    GroundTest() {
        groups.AddRole(TileRole::Land, 1, 9);
        groups.AddRole(TileRole::Ocean, 10, 12);
        groups.AddRole(TileRole::TransparentOcean, 11, 11);
        groups.AddRole(TileRole::Invalid, 0, 0);
        groundGroup = groups.AddTileGroup(0);
        groups.SetValidTileRange(groundGroup, 1, 9);
        for (const char* name : {"shaders/ground.qsh", "shaders/ground_overlay.qsh", "shaders/ground_underground.qsh"})
            effects.push_back(renderer.PutEffect(name));
        for (const char* name : {"mask.tex", "noise.tex", "overlay.tex"})
            textures.push_back(renderer.GetTextureManager()->AddNamed(new HWTexture(&renderer, name), name, nullptr));
        manager.SetServices(&renderer, nullptr);
        ground = std::make_unique<MapRenderer>(&renderer, "shaders/ground.qsh", "shaders/ground_overlay.qsh",
                                                       "shaders/ground_underground.qsh", &ocean);
        ground->SetLayerManager(&manager);
    }

    uint32_t AddLayer(Tile type, bool masked = true) {
        const ResourceHandle handle =
            manager.CreateRenderLayer(type, "atlas.xml", masked ? "mask.tex" : "missing.tex", "noise.tex");
        manager.GetLayer(handle)->LoadAtlas(FullAtlas().c_str());
        return handle;
    }
    // A 32 x 32 map of grass with a sand block in region (1, 1) and clear water in region (0, 0).
    void MakeMap() {
        tiles = std::make_unique<TileGrid>(32, 32);
        std::fill_n(tiles->Tiles(), tiles->CellCount(), kGrass);
        for (int y = 20; y < 28; ++y)
            for (int x = 20; x < 28; ++x) tiles->At(x, y) = kSand;
        for (int y = 2; y < 4; ++y)
            for (int x = 2; x < 4; ++x) tiles->At(x, y) = kClearWater;
        layers = {AddLayer(kGrass), AddLayer(kSand), AddLayer(kClearWater)};
        order = {{kGrass, 1}, {kSand, 2}, {kClearWater, 3}};
        manager.RebuildAllLayers(&renderer, *tiles, nullptr, layers, &order);
        renderer.Take();
    }
    // The vertex buffers the opaque ground pass draws in the view, in order.
    std::vector<ResourceHandle> DrawnBuffers(const ViewData& view) {
        ground->DrawGroundLayers(renderer, Matrix4(), view, layers, INVALID_RESOURCE_HANDLE, true, true);
        std::vector<ResourceHandle> buffers;
        for (const std::string& line : renderer.Take())
            if (line.rfind("Draw vb=", 0) == 0)
                buffers.push_back(static_cast<ResourceHandle>(std::stoul(line.substr(8))));
        return buffers;
    }

    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    testsupport::InstalledTileGroups groups;
    uint32_t groundGroup = 0;
    LoggingGameRenderer renderer;
    std::vector<ResourceHandle> effects, textures;
    MapLayerManagerComponent manager;
    OceanRenderer ocean{&renderer, nullptr};
    std::unique_ptr<MapRenderer> ground;
    std::unique_ptr<TileGrid> tiles;
    std::vector<uint32_t> layers;
    LayerOrderMap order;
};

TEST_F(GroundTest, LayerPassesCullRegionsBindOncePerVisibleLayerAndSkipClearWater) {
    MakeMap();
    // The left half of the map: regions 0 and 2 of the grass; the sand lies in region 3 only.
    const ViewData left = TopView(-60.0f, -10.0f, -60.0f, 60.0f);
    const std::string fx = std::to_string(effects[0]);
    const auto& grass = manager.GetLayer(layers[0])->GetRegions();
    const std::string r0 = std::to_string(grass.at(0).mVBHandle), r2 = std::to_string(grass.at(2).mVBHandle);
    ground->DrawGroundLayers(renderer, Matrix4(), left, layers, INVALID_RESOURCE_HANDLE, true, true);
    const std::string mask = std::to_string(textures[0]), noise = std::to_string(textures[1]);
    EXPECT_EQ(renderer.Take(), (std::vector<std::string>{
                                   "Texture 0 " + mask, "Filter 0 1 1 2", "Texture 1 " + noise, "Filter 1 1 1 2",
                                   "Address 1 0 0", "Draw vb=" + r0 + " 0+4294967295 fx=" + fx + " at=0,0",
                                   "Draw vb=" + r2 + " 0+4294967295 fx=" + fx + " at=0,0"}));
    EXPECT_EQ(renderer.GetRenderState().mPendingDepth.mFunction, CompareFunction::TestOff) << "depth off after";

    // The alpha pass over the whole map, nearest sampling: grass has no edge pieces (it is first),
    // the sand draws its own edges in region 3; clear water stays out.
    const ViewData all = TopView(-70.0f, 70.0f, -70.0f, 70.0f);
    const auto& sand = manager.GetLayer(layers[1])->GetRegions();
    ground->DrawGroundLayers(renderer, Matrix4(), all, layers, 77, false, false);
    std::vector<std::string> alpha = renderer.Take();
    const std::vector<std::string> binds = {"Texture 0 " + mask, "Filter 0 0 0 0", "Texture 1 " + noise,
                                            "Filter 1 0 0 0", "Address 1 0 0"};
    ASSERT_EQ(alpha.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(alpha.begin(), alpha.begin() + 5), binds) << "grass: visible, nothing drawn";
    EXPECT_EQ(std::vector<std::string>(alpha.begin() + 5, alpha.begin() + 10), binds);
    EXPECT_EQ(alpha[10], "Draw vb=" + std::to_string(sand.at(3).mAlphaVBHandle) +
                             " 0+4294967295 fx=77 at=0,0");

    // The ocean pass: only with ocean drawing on; clear water marks stencil 1.
    const ShaderConstantSet::Value* projection = renderer.GetShaderConstants()->GetTop(HashStringNoCase("matrixp"));
    renderer.Take();
    ground->DrawOceanLayers(renderer, all, layers, false);
    EXPECT_TRUE(renderer.Take().empty()) << "without ocean drawing, clear water is nowhere";
    ground->SetDoOceanRender(true);
    ground->DrawOceanLayers(renderer, all, layers, false);
    const auto& water = manager.GetLayer(layers[2])->GetRegions();
    std::vector<std::string> oceanDraws;
    for (const std::string& line : renderer.Take())
        if (line.rfind("Draw ", 0) == 0) oceanDraws.push_back(line.substr(0, line.find(' ', 5)));
    EXPECT_EQ(oceanDraws, std::vector<std::string>{"Draw vb=" + std::to_string(water.at(0).mVBHandle)});
    EXPECT_FALSE(renderer.GetRenderState().mStencilWrite);
    EXPECT_EQ(renderer.GetRenderState().mPendingStencil.mFunction, CompareFunction::TestOff);
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(HashStringNoCase("matrixp")), projection) << "popped";
    ground->DrawOceanLayers(renderer, all, layers, true);
    EXPECT_EQ(renderer.Take().back().rfind("Draw ", 0), 0u) << "the minimap ocean's quad";
}

TEST_F(GroundTest, EachViewDrawsWhatItSeesAsTheViewMovesAndRegionsAreRebuilt) {
    MakeMap();
    const auto drawn = [&](const ViewData& view) { return DrawnBuffers(view); };
    // Grass in every region, then the sand's block in region 3 (the clear water is not drawn here).
    const auto buffers = [&](std::initializer_list<uint32_t> regions) {
        std::vector<ResourceHandle> out;
        for (const uint32_t layer : {layers[0], layers[1]})
            for (const uint32_t number : regions)
                if (const RegionRenderInfo* region = manager.GetLayer(layer)->FindRegion(number);
                    region && region->mVBHandle != INVALID_RESOURCE_HANDLE)
                    out.push_back(region->mVBHandle);
        return out;
    };
    const ViewData left = TopView(-60.0f, -10.0f, -60.0f, 60.0f), right = TopView(10.0f, 60.0f, -60.0f, 60.0f);
    const ViewData corner = TopView(10.0f, 60.0f, 10.0f, 60.0f);
    EXPECT_EQ(drawn(left), buffers({0, 2}));
    EXPECT_EQ(drawn(right), buffers({1, 3}));
    EXPECT_EQ(drawn(corner), buffers({3}));
    // A region rebuilt alone gets a new buffer and a box of its own (heights reversed): the next
    // frame draws the new buffer, in number order, and no other view sees it.
    manager.GetLayer(layers[0])->BuildRegion(&renderer, 1, 0, *tiles, nullptr, &order);
    renderer.Take();
    EXPECT_EQ(drawn(right), buffers({1, 3}));
    EXPECT_EQ(drawn(left), buffers({0, 2}));
    EXPECT_EQ(drawn(right), buffers({1, 3}));
    // A released layer's regions leave with it.
    manager.GetLayer(layers[0])->ReleaseRegions(&renderer);
    renderer.Take();
    EXPECT_EQ(drawn(right), buffers({3}));
    EXPECT_EQ(drawn(right).size(), 1u);
}

// The pass keeps the layers it found while the list and the manager's layers stay the same: a
// layer released between two passes of one view, or a new one made at its handle, is seen at once.
TEST_F(GroundTest, LayersReleasedOrMadeAgainAtTheirHandleBetweenPassesAreLookedUpAgain) {
    MakeMap();
    const ViewData all = TopView(-70.0f, 70.0f, -70.0f, 70.0f);
    const auto drawn = [&] { return DrawnBuffers(all); };
    const auto buffersOf = [&](std::initializer_list<uint32_t> handles) {
        std::vector<ResourceHandle> out;
        for (const uint32_t handle : handles)
            for (const auto& [number, region] : manager.GetLayer(handle)->GetRegions())
                if (region.mVBHandle != INVALID_RESOURCE_HANDLE) out.push_back(region.mVBHandle);
        return out;
    };
    EXPECT_EQ(drawn(), buffersOf({layers[0], layers[1]}));
    EXPECT_EQ(drawn(), buffersOf({layers[0], layers[1]})) << "the same view again";
    manager.ReleaseRenderLayer(layers[0]);
    ASSERT_EQ(manager.GetLayer(layers[0]), nullptr);
    renderer.Take();
    EXPECT_EQ(drawn(), buffersOf({layers[1]})) << "the released layer is gone from the next pass";
    // Once the frames that could still draw it have ended, the freed handle names the next layer
    // made: the same list now draws that one.
    renderer.EndFrame();
    renderer.EndFrame();
    const uint32_t again = AddLayer(kSand);
    ASSERT_EQ(again, layers[0]);
    const std::vector<uint32_t> one{again};
    manager.RebuildAllLayers(&renderer, *tiles, nullptr, one, &order);
    renderer.Take();
    EXPECT_EQ(drawn(), buffersOf({again, layers[1]}));
}

// A pass that meets the layers and the view of the pass before it keeps what that one found
// after one check; whatever changed in between (the same view object moved, a region rebuilt, the
// list reordered or shortened, a region of a layer it does not list rebuilt) it draws what a
// renderer meeting them for the first time draws.
TEST_F(GroundTest, APassAfterAChangeDrawsWhatAFreshRendererDraws) {
    MakeMap();
    ViewData view = TopView(-60.0f, -10.0f, -60.0f, 60.0f);
    std::vector<uint32_t> list;
    const auto pass = [&](MapRenderer& drawer, bool opaque) {
        drawer.DrawGroundLayers(renderer, Matrix4(), view, list, INVALID_RESOURCE_HANDLE, true, opaque);
        return renderer.Take();
    };
    const auto fresh = [&](bool opaque) {
        MapRenderer other(&renderer, "shaders/ground.qsh", "shaders/ground_overlay.qsh",
                          "shaders/ground_underground.qsh", &ocean);
        other.SetLayerManager(&manager);
        renderer.Take();
        return pass(other, opaque);
    };
    const uint32_t outside = AddLayer(kSand);  // a layer none of the passes lists
    const struct {
        const char* change;
        std::function<void()> make;
    } cases[] = {
        {"nothing", [] {}},
        {"the view moved in place", [&] { view = TopView(10.0f, 60.0f, -60.0f, 60.0f); }},
        {"a region rebuilt",
         [&] { manager.GetLayer(layers[0])->BuildRegion(&renderer, 0, 0, *tiles, nullptr, &order); }},
        {"the list reordered", [&] { std::swap(list[0], list[1]); }},
        {"the list shortened", [&] { list.pop_back(); }},
        {"a layer's regions released", [&] { manager.GetLayer(layers[1])->ReleaseRegions(&renderer); }},
        {"a layer outside the list rebuilt",
         [&] { manager.GetLayer(outside)->BuildRegion(&renderer, 0, 0, *tiles, nullptr, &order); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        list = layers;
        view = TopView(-70.0f, 70.0f, -70.0f, 70.0f);
        pass(*ground, true);
        c.make();
        renderer.Take();
        for (const bool opaque : {false, true}) {
            const std::vector<std::string> got = pass(*ground, opaque);
            EXPECT_EQ(got, fresh(opaque)) << (opaque ? "opaque" : "alpha");
            EXPECT_FALSE(got.empty());
        }
    }
}

// A camera at eye looking along (yaw, pitch) in degrees.
ViewData PerspectiveView(const Vector3& eye, float yaw, float pitch, float fov, float farZ) {
    const float y = yaw * 0.017453293f, p = pitch * 0.017453293f;
    Vector3 direction(std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y));
    Vector3 side = Cross(Vector3(0.0f, 1.0f, 0.0f), direction);
    side.Normalise();
    Vector3 up = Cross(direction, side);
    Matrix4 projection, view;
    projection.MakePerspective(fov, 16.0f / 9.0f, 2.0f, farZ);
    view.MakeLookAt(eye, direction, up);
    return ViewData{view, projection, Frustum(projection * view)};
}

// 12 x 7 regions (not square, a part region at the right and bottom edges), one region rebuilt
// alone later. Two edge-style layers share their regions' boxes; an edge-style and a
// corner-style layer have boxes half a tile apart. Also 13 regions across (not a whole number of
// four-cell batches), with a column and a row of regions that no layer has (void tiles).
struct WideMap {
    int32_t style;
    int width;
    bool voidBands;
};
void PrintTo(const WideMap& map, std::ostream* out) {
    *out << (map.style == MapLayerRenderData::kEdgeStyle ? "edge" : "corner") << " style, " << map.width
         << " tiles across" << (map.voidBands ? ", void bands" : "");
}
class WideMapTest : public GroundTest, public ::testing::WithParamInterface<WideMap> {};

TEST_P(WideMapTest, EveryViewDrawsExactlyTheRegionsWhoseBoxesMeetIt) {
    const WideMap map = GetParam();
    tiles = std::make_unique<TileGrid>(map.width, 100);
    std::fill_n(tiles->Tiles(), tiles->CellCount(), kGrass);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < map.width; ++x) {
            if ((x / 5 + y / 7) % 3 == 0) tiles->At(x, y) = kSand;
            if (map.voidBands && ((x >= 80 && x < 96) || (y >= 32 && y < 48))) tiles->At(x, y) = kVoid;
        }
    layers = {AddLayer(kGrass)};
    manager.SetSampleStyle(map.style);
    layers.push_back(AddLayer(kSand));
    order = {{kGrass, 1}, {kSand, 2}};
    manager.RebuildAllLayers(&renderer, *tiles, nullptr, layers, &order);
    renderer.Take();

    const auto drawn = [&](const ViewData& view, bool opaque) {
        ground->DrawGroundLayers(renderer, Matrix4(), view, layers, INVALID_RESOURCE_HANDLE, true, opaque);
        std::vector<ResourceHandle> buffers;
        for (const std::string& line : renderer.Take())
            if (line.rfind("Draw vb=", 0) == 0) buffers.push_back(static_cast<ResourceHandle>(std::stoul(line.substr(8))));
        return buffers;
    };
    const auto expected = [&](const ViewData& view, bool opaque) {
        std::vector<ResourceHandle> buffers;
        for (const uint32_t layer : layers)
            for (const auto& [number, region] : manager.GetLayer(layer)->GetRegions()) {
                const ResourceHandle buffer = opaque ? region.mVBHandle : region.mAlphaVBHandle;
                const AABB box(Vector3(region.aabb[0], region.aabb[1], region.aabb[2]),
                               Vector3(region.aabb[3], region.aabb[4], region.aabb[5]));
                if (buffer != INVALID_RESOURCE_HANDLE && view.mFrustum.IntersectsAABB(box)) buffers.push_back(buffer);
            }
        return buffers;
    };
    // Low and high cameras in and around the map at every heading, looking down, level and up,
    // narrow and wide; straight down; and the view that sees everything.
    // Strips across every row (or column) of the map but not every column (row).
    std::vector<ViewData> views = {ViewData{}, TopView(-300.0f, -200.0f, -150.0f, -50.0f),
                                   TopView(100.0f, 360.0f, 150.0f, 190.0f), TopView(500.0f, 600.0f, 0.0f, 10.0f),
                                   TopView(-40.0f, 40.0f, -300.0f, 300.0f), TopView(-500.0f, 500.0f, -20.0f, 60.0f)};
    uint32_t seed = 12345;
    const auto next = [&](float low, float high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 300; ++i) {
        const Vector3 eye(next(-450.0f, 450.0f), next(1.0f, i % 3 == 0 ? 40.0f : 600.0f), next(-260.0f, 260.0f));
        views.push_back(PerspectiveView(eye, next(0.0f, 360.0f), next(-89.0f, 30.0f), next(20.0f, 100.0f),
                                        next(30.0f, 1500.0f)));
    }
    // Cameras gliding from view to view, across the map's edges: low and pitched down, each
    // translating without turning (the same normals every view, only the planes' offsets move),
    // along the grid's axes (yaw 0: planes parallel to the rows or columns; 90 and 180: all but
    // parallel) and across them; level with the eye inside the regions' boxes, turning; and
    // the whole map from high above.
    for (const float yaw : {0.0f, 90.0f, 33.0f, 180.0f})
        for (int i = 0; i < 60; ++i) {
            const float t = static_cast<float>(i) / 59.0f;
            views.push_back(
                PerspectiveView(Vector3(-500.0f + 1000.0f * t, 90.0f, -150.0f + 120.0f * t), yaw, -45.0f, 35.0f, 500.0f));
        }
    for (int i = 0; i < 40; ++i)
        views.push_back(PerspectiveView(Vector3(-300.0f + 15.0f * i, 0.5f, 10.0f), 10.0f * i, 0.0f, 60.0f, 400.0f));
    views.push_back(TopView(-400.0f, 400.0f, -250.0f, 250.0f));
    // Planes that are not numbers, or so large that sums of them overflow: every region tested.
    ViewData broken = PerspectiveView(Vector3(0.0f, 90.0f, 0.0f), 20.0f, -45.0f, 35.0f, 500.0f);
    broken.mFrustum.mPlanes[Frustum::Left].n.x = NAN;
    views.push_back(broken);
    broken.mFrustum.mPlanes[Frustum::Left].n.x = 0.5f;
    broken.mFrustum.mPlanes[Frustum::Far].d = 3e38f;
    views.push_back(broken);
    // Offsets of any size on views along the grid's axes, one plane at a time: the walk of a grid
    // whose cells share one box takes them as they are.
    for (const int plane : {Frustum::Left, Frustum::Near, Frustum::Far, Frustum::Bottom})
        for (const float offset : {3e38f, -3e38f, INFINITY, -INFINITY, NAN}) {
            ViewData odd = PerspectiveView(Vector3(50.0f, 90.0f, -100.0f), 0.0f, -45.0f, 35.0f, 500.0f);
            odd.mFrustum.mPlanes[plane].d = offset;
            views.push_back(odd);
        }
    // Turned from the grid's axes: one plane's offset of any size (the bounds past their limit
    // leave such views to the plane-by-plane walk, those within it do not); views a fraction of a
    // cell wide, passing between the cells' centres and along the map's edges; and views from
    // high above that take in the first row or every row.
    for (const int plane : {Frustum::Left, Frustum::Right, Frustum::Near, Frustum::Far, Frustum::Bottom})
        for (const float offset : {3e38f, -3e38f, 1e29f, -1e29f, 1e20f, -1e20f, INFINITY, -INFINITY, NAN}) {
            ViewData odd = PerspectiveView(Vector3(50.0f, 90.0f, -100.0f), 40.0f, -45.0f, 35.0f, 500.0f);
            odd.mFrustum.mPlanes[plane].d = offset;
            views.push_back(odd);
        }
    for (int i = 0; i < 60; ++i) {
        const float t = static_cast<float>(i) / 59.0f;
        views.push_back(PerspectiveView(Vector3(-420.0f + 840.0f * t, 30.0f + 200.0f * t, -240.0f + 480.0f * t),
                                        35.0f + 300.0f * t, -20.0f - 60.0f * t, 0.05f + 0.2f * t, 900.0f));
    }
    // A turned plane through a cell's edge as the box test computes it, and a step either side.
    for (const uint32_t number : {14u, 40u, 63u})
        for (const int plane : {Frustum::Left, Frustum::Right}) {
            const float* box = manager.GetLayer(layers[0])->GetRegions().at(number).aabb;
            ViewData edge = PerspectiveView(Vector3(50.0f, 120.0f, -150.0f), 40.0f, -50.0f, 40.0f, 900.0f);
            Plane& p = edge.mFrustum.mPlanes[plane];
            const Vector3 centre((box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f);
            const Vector3 half((box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f, (box[5] - box[2]) * 0.5f);
            const float reach = std::fabs(p.n.x * half.x) + std::fabs(p.n.y * half.y) + std::fabs(p.n.z * half.z);
            const float onEdge = reach - (p.n.x * centre.x + p.n.y * centre.y + p.n.z * centre.z);
            for (const float d : {std::nextafter(onEdge, -INFINITY), onEdge, std::nextafter(onEdge, INFINITY)}) {
                p.d = d;
                views.push_back(edge);
            }
        }
    for (const float yaw : {40.0f, 130.0f, 220.0f, 310.0f}) {
        views.push_back(PerspectiveView(Vector3(0.0f, 3000.0f, 0.0f), yaw, -89.0f, 60.0f, 5000.0f));
        views.push_back(PerspectiveView(Vector3(-300.0f, 900.0f, -400.0f), yaw, -70.0f, 40.0f, 5000.0f));
    }
    size_t seen = 0;
    const auto check = [&](const char* when) {
        for (size_t i = 0; i < views.size(); ++i)
            for (const bool opaque : {true, false}) {
                const std::vector<ResourceHandle> want = expected(views[i], opaque);
                ASSERT_EQ(drawn(views[i], opaque), want) << when << ": view " << i << (opaque ? " opaque" : " alpha");
                seen += want.size();
            }
    };
    check("built");
    manager.GetLayer(layers[1])->BuildRegion(&renderer, 11, 6, *tiles, nullptr, &order);
    manager.GetLayer(layers[0])->BuildRegion(&renderer, 4, 3, *tiles, nullptr, &order);
    renderer.Take();
    check("rebuilt");
    EXPECT_GT(seen, views.size() * 4) << "the views see something";
}
INSTANTIATE_TEST_SUITE_P(Maps, WideMapTest,
                         ::testing::Values(WideMap{MapLayerRenderData::kEdgeStyle, 184, false},
                                           WideMap{MapLayerRenderData::kCornerStyle, 184, false},
                                           WideMap{MapLayerRenderData::kEdgeStyle, 200, true},
                                           WideMap{MapLayerRenderData::kCornerStyle, 200, true}),
                         [](const ::testing::TestParamInfo<WideMap>& info) {
                             return std::string(info.param.style == MapLayerRenderData::kEdgeStyle ? "Edge" : "Corner") +
                                    std::to_string(info.param.width) + (info.param.voidBands ? "WithVoid" : "");
                         });

TEST_F(GroundTest, OverlayWalksLayersBackwardsAndLerpsIntoThreeWeights) {
    MakeMap();
    const ViewData all = TopView(-70.0f, 70.0f, -70.0f, 70.0f);
    ground->SetOverlayTexture("overlay.tex");
    ground->DrawOverlay(renderer, Matrix4(), all, layers, INVALID_RESOURCE_HANDLE, true, true, 0.0f);
    EXPECT_TRUE(renderer.Take().empty()) << "lerp 0 draws nothing";

    ground->mOverlayLerp = 2.5f;
    ground->PushOverlayLerp(renderer);
    const ShaderConstantSet::Value* weights = renderer.GetShaderConstants()->GetTop(MapRenderer::kOverlayWeightsConstant);
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(std::vector<float>(weights->mData, weights->mData + 3), (std::vector<float>{1.0f, 1.0f, 0.5f}));
    std::vector<float> parameters;
    renderer.device->onDraw = [&] {
        parameters.push_back(renderer.GetShaderConstants()->GetTop(MapRenderer::kOverlayParameterConstant)->mData[0]);
    };
    ground->DrawOverlay(renderer, Matrix4(), all, layers, INVALID_RESOURCE_HANDLE, true, true, 0.75f);
    ground->PopOverlayLerp(renderer);
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(MapRenderer::kOverlayWeightsConstant), nullptr);
    const std::vector<std::string> lines = renderer.Take();
    // Sand first (it is last), then grass; the overlay texture on stage 1; clear water skipped.
    const auto& sand = manager.GetLayer(layers[1])->GetRegions();
    const auto& grass = manager.GetLayer(layers[0])->GetRegions();
    const std::string overlay = std::to_string(textures[2]), fx = std::to_string(effects[1]);
    std::vector<std::string> draws, stage1;
    for (const std::string& line : lines) {
        if (line.rfind("Draw", 0) == 0) draws.push_back(line.substr(8, line.find(' ', 8) - 8));
        if (line.rfind("Texture 1", 0) == 0) stage1.push_back(line);
    }
    EXPECT_EQ(draws, (std::vector<std::string>{std::to_string(sand.at(3).mVBHandle),
                                               std::to_string(grass.at(0).mVBHandle),
                                               std::to_string(grass.at(1).mVBHandle),
                                               std::to_string(grass.at(2).mVBHandle),
                                               std::to_string(grass.at(3).mVBHandle)}));
    EXPECT_EQ(stage1, std::vector<std::string>(2, "Texture 1 " + overlay));
    EXPECT_EQ(parameters, std::vector<float>(5, 0.75f));
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(MapRenderer::kOverlayParameterConstant), nullptr);

    // An overlay name that is not loaded switches the overlay off.
    const uint64_t before = asserts.Count();
    ground->SetOverlayTexture("nowhere.tex");
    EXPECT_EQ(asserts.Count(), before + 1);
    ground->DrawOverlay(renderer, Matrix4(), all, layers, INVALID_RESOURCE_HANDLE, true, true, 0.0f);
    EXPECT_TRUE(renderer.Take().empty());
}

// A 40 x 40 map of ground with void in the middle column x = 20 and along y = 0: walls face the void.
class WallTest : public GroundTest {
protected:
    void MakeWalls(int width = 40, int height = 40) {
        tiles = std::make_unique<TileGrid>(width, height);
        std::fill_n(tiles->Tiles(), tiles->CellCount(), kGrass);
        voidGroup = groups.AddRole(TileRole::Impassable, kVoid, kVoid);
        wallLayer = AddLayer(50);
        builder = std::make_unique<Underground>(wallLayer, groundGroup, true, voidGroup, true);
    }
    // Vertex i of a buffer as (x, y, z, u, v).
    std::vector<float> Vertex(ResourceHandle buffer, int i) {
        const float* f = &renderer.buffers.at(buffer)[static_cast<size_t>(i) * 10];
        return {f[0], f[1], f[2], f[6], f[7]};
    }
    std::vector<std::pair<int, int>> Queued() {
        std::vector<FalloffCommand> out(builder->PendingCount());
        builder->TakePendingRegions(out.data());
        std::vector<std::pair<int, int>> regions;
        for (const FalloffCommand& c : out) regions.emplace_back(c.rx, c.ry);
        return regions;
    }

    uint32_t voidGroup = 0;
    ResourceHandle wallLayer = INVALID_RESOURCE_HANDLE;
    std::unique_ptr<Underground> builder;
};

TEST_F(WallTest, ATileAmongFourVoidsGetsFourWallsRightLeftDownUp) {
    MakeWalls();
    for (auto [x, y] : {std::pair{5, 6}, {7, 6}, {6, 5}, {6, 7}}) tiles->At(x, y) = kVoid;
    TileGrid data(40, 40);
    std::fill_n(data.Tiles(), data.CellCount(), Tile{0});
    data.At(6, 6) = 0x0300;  // variant 3: list 3, the element named 4 (u1 4, u2 5)
    builder->Attach(&manager, &renderer, *tiles, &data);
    GroundVertex v[24];
    ASSERT_EQ(builder->WallsOfTile(6, 6, *tiles, &data, v), 24u);
    // Tile (6, 6) of 40 x 40: xl = -82 + 24 = -58, z0 likewise.
    const float xl = -58.0f, xr = -54.0f, z0 = -58.0f, z1 = -54.0f, u1 = 4, u2 = 5, v1 = 0.25f, v2 = 0.75f;
    const float expected[24][5] = {
        {xr, 0, z0, u1, v2}, {xr, 0, z1, u2, v2}, {xr, -8, z1, u2, v1}, {xr, 0, z0, u1, v2}, {xr, -8, z1, u2, v1},
        {xr, -8, z0, u1, v1}, {xl, -8, z1, u1, v1}, {xl, 0, z1, u1, v2}, {xl, 0, z0, u2, v2}, {xl, -8, z0, u2, v1},
        {xl, -8, z1, u1, v1}, {xl, 0, z0, u2, v2}, {xl, 0, z0, u1, v2}, {xr, 0, z0, u2, v2}, {xr, -8, z0, u2, v1},
        {xl, 0, z0, u1, v2}, {xr, -8, z0, u2, v1}, {xl, -8, z0, u1, v1}, {xr, -8, z1, u1, v1}, {xr, 0, z1, u1, v2},
        {xl, 0, z1, u2, v2}, {xl, -8, z1, u2, v1}, {xr, -8, z1, u1, v1}, {xl, 0, z1, u2, v2}};
    for (int i = 0; i < 24; ++i) {
        const std::vector<float> got = {v[i].x, v[i].y, v[i].z, v[i].u, v[i].v};
        EXPECT_EQ(got, std::vector<float>(expected[i], expected[i] + 5)) << "vertex " << i;
        EXPECT_EQ(v[i].u2, 0.0f);
    }
    // A border tile gets no wall toward the outside of the grid, and a void tile none at all.
    EXPECT_EQ(builder->WallsOfTile(0, 10, *tiles, &data, v), 0u);
    EXPECT_EQ(builder->WallsOfTile(5, 6, *tiles, &data, v), 0u);
}

TEST_F(WallTest, ChangesQueueTheirRegionsOnceAndRebuildsKeepTheFirstBox) {
    MakeWalls();
    builder->Attach(&manager, &renderer, *tiles, nullptr);
    ASSERT_EQ(builder->GetWallRegions().size(), 9u);
    EXPECT_TRUE(builder->GetWallRegions()[8].buffers.empty()) << "no void yet, no walls";
    const std::vector<std::string> firstBuild = renderer.Take();

    const struct {
        int x, y;
        std::vector<std::pair<int, int>> regions;
    } cases[] = {
        {16, 20, {{1, 1}, {0, 1}}},
        {15, 15, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {0, 0, {{0, 0}}},
        {36, 36, {{2, 2}}},
    };
    for (const auto& c : cases) {
        tiles->At(c.x, c.y) = kVoid;
        builder->OnTileChanged(c.x, c.y, kGrass, kVoid, &renderer, *tiles);
        builder->OnTileChanged(c.x, c.y, kGrass, kVoid, &renderer, *tiles);  // already waiting
        EXPECT_EQ(Queued(), c.regions) << c.x << "," << c.y;
        tiles->At(c.x, c.y) = kGrass;
    }
    // A change between two tiles that neither get walls nor cause them matters to nobody.
    builder->OnTileChanged(5, 5, kGrass, 3, &renderer, *tiles);
    EXPECT_TRUE(Queued().empty());

    // Region (2, 2) gets walls around a void at (36, 36); its box stays the always-visible one.
    tiles->At(36, 36) = kVoid;
    builder->RebuildRegion(2, 2, &renderer, *tiles, nullptr);
    renderer.Take();
    const WallRegion& region = builder->GetWallRegions()[8];
    ASSERT_EQ(region.buffers.count(static_cast<uint16_t>(wallLayer)), 1u);
    const ResourceHandle walls = region.buffers.at(static_cast<uint16_t>(wallLayer));
    EXPECT_EQ(renderer.buffers.at(walls).size(), 24u * 10u);
    EXPECT_EQ(region.box[0], FLT_MAX);
    builder->RebuildRegion(2, 2, &renderer, *tiles, nullptr);
    EXPECT_EQ(renderer.Take().front(), "Release " + std::to_string(walls)) << "the rebuild replaces the buffer";

    // Building everything twice releases the first build's buffers; the box is set at a first build.
    builder->BuildAllRegions(&renderer, *tiles, nullptr);
    const ResourceHandle second = builder->GetWallRegions()[8].buffers.at(static_cast<uint16_t>(wallLayer));
    EXPECT_EQ(builder->GetWallRegions()[8].box[1], 0.0f);
    EXPECT_EQ(builder->GetWallRegions()[8].box[4], -8.0f);
    builder->BuildAllRegions(&renderer, *tiles, nullptr);
    const std::vector<std::string> again = renderer.Take();
    EXPECT_NE(std::find(again.begin(), again.end(), "Release " + std::to_string(second)), again.end());
    EXPECT_TRUE(firstBuild.empty());
}

TEST_F(WallTest, UndergroundDrawsVisibleWallsWithTheFadeAndAnswersWhetherItDrew) {
    MakeWalls();
    tiles->At(6, 6) = kVoid;
    builder->Attach(&manager, &renderer, *tiles, nullptr);
    renderer.Take();
    std::vector<float> fade;
    renderer.device->onDraw = [&] {
        const float* top = testsupport::DrawLogDevice::Top(*renderer.GetShaderConstants(), MapRenderer::kFadeConstantIndex);
        fade.assign(top, top + 4);
    };
    const ViewData all = TopView(-90.0f, 90.0f, -90.0f, 90.0f);
    EXPECT_TRUE(ground->DrawUnderground(renderer, Matrix4(), all, wallLayer, builder->GetWallRegions(), 0.0f));
    EXPECT_EQ(fade, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f})) << "fade height 0";
    const std::vector<std::string> lines = renderer.Take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Draw", 0) == 0; }),
              1);
    EXPECT_EQ(renderer.GetRenderState().mPendingDepth.mFunction, CompareFunction::TestOff);
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(MapRenderer::kTileScaleConstant), nullptr);
    EXPECT_TRUE(ground->DrawUnderground(renderer, Matrix4(), all, wallLayer, builder->GetWallRegions(), 4.0f));
    EXPECT_EQ(fade[0], 0.25f);

    // Seen elsewhere: nothing drawn. A falloff layer without a mask: nothing drawn either.
    EXPECT_FALSE(ground->DrawUnderground(renderer, Matrix4(), TopView(200.0f, 300.0f, 200.0f, 300.0f), wallLayer,
                                        builder->GetWallRegions(), 3.0f));
    const ResourceHandle unmasked = AddLayer(51, false);
    Underground bare(unmasked, groundGroup, true, voidGroup, true);
    bare.Attach(&manager, &renderer, *tiles, nullptr);
    EXPECT_FALSE(ground->DrawUnderground(renderer, Matrix4(), all, unmasked, bare.GetWallRegions(), 3.0f));
}

TEST_F(WallTest, MissingGroupsAreReportedAndBuildNothing) {
    MakeWalls();
    const uint64_t before = asserts.Count();
    Underground lost(wallLayer, 999, true, voidGroup, true);
    EXPECT_EQ(asserts.Count(), before + 1);
    tiles->At(6, 6) = kVoid;
    lost.Attach(&manager, &renderer, *tiles, nullptr);
    for (const WallRegion& region : lost.GetWallRegions()) EXPECT_TRUE(region.buffers.empty());
    lost.OnTileChanged(6, 6, kGrass, kVoid, &renderer, *tiles);
    EXPECT_EQ(lost.PendingCount(), 0u);
}

// --- The waterfall mesh set ---

// A block of meshes of the given vertex counts: header, table, then each mesh's vertices.
std::vector<uint8_t> MeshBlock(const std::vector<uint32_t>& counts) {
    std::vector<uint8_t> block(16 + counts.size() * 16);
    auto put64 = [&](size_t at, int64_t v) { std::memcpy(&block[at], &v, 8); };
    put64(0, static_cast<int64_t>(counts.size()));
    put64(8, 16);
    for (size_t i = 0; i < counts.size(); ++i) {
        std::memcpy(&block[16 + i * 16], &counts[i], 4);
        put64(16 + i * 16 + 8, static_cast<int64_t>(block.size()));
        for (uint32_t v = 0; v < counts[i] * 5; ++v) {
            const float f = static_cast<float>(i * 1000 + v);
            const size_t at = block.size();
            block.resize(at + 4);
            std::memcpy(&block[at], &f, 4);
        }
    }
    return block;
}

TEST(WaterfallMeshSet, BlocksBecomeMeshesOrAreRefusedWhole) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    std::vector<WaterfallMesh> meshes;
    std::vector<uint8_t> two = MeshBlock({3, 6});
    ASSERT_TRUE(WaterfallMeshSet::FixUpPointers(two.data(), two.size(), meshes));
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].vertexCount, 3u);
    EXPECT_EQ(meshes[1].vertexCount, 6u);
    EXPECT_EQ(meshes[1].vertices[0], 1000.0f);
    EXPECT_EQ(meshes[1].vertices[29], 1029.0f);

    auto refused = [&](std::vector<uint8_t> block) {
        return !WaterfallMeshSet::FixUpPointers(block.data(), block.size(), meshes) && meshes.empty();
    };
    EXPECT_TRUE(refused(std::vector<uint8_t>(two.begin(), two.end() - 1))) << "truncated vertices";
    EXPECT_TRUE(refused(std::vector<uint8_t>(two.begin(), two.begin() + 10))) << "shorter than the header";
    std::vector<uint8_t> bad = two;
    const int64_t far = 1 << 30;
    std::memcpy(&bad[16 + 8], &far, 8);
    EXPECT_TRUE(refused(bad)) << "vertex offset outside";
    bad = two;
    const int64_t huge = INT64_MAX / 2;
    std::memcpy(&bad[0], &huge, 8);
    EXPECT_TRUE(refused(bad)) << "count beyond the table";
    bad = two;
    const int64_t none = -1;
    std::memcpy(&bad[8], &none, 8);
    const uint64_t before = asserts.Count();
    EXPECT_TRUE(refused(bad)) << "meshes without a table";
    EXPECT_EQ(asserts.Count(), before + 1);
    bad = two;
    std::memcpy(&bad[16 + 8], &none, 8);
    EXPECT_TRUE(refused(bad)) << "vertices without data";
}

TEST_F(GroundTest, MeshBuffersFollowTheMeshOrder) {
    std::vector<WaterfallMesh> meshes;
    std::vector<uint8_t> block = MeshBlock({3, 6});
    ASSERT_TRUE(WaterfallMeshSet::FixUpPointers(block.data(), block.size(), meshes));
    manager.CreateWaterfallMeshBuffers(&renderer, meshes);
    const std::vector<std::string> made = renderer.Take();
    ASSERT_EQ(manager.GetWaterfallMeshBuffers().size(), 2u);
    const ResourceHandle straight = manager.GetWaterfallMeshBuffers()[0], corner = manager.GetWaterfallMeshBuffers()[1];
    EXPECT_EQ(made, (std::vector<std::string>{"Create 9 3 20 -> " + std::to_string(straight),
                                              "Create 9 6 20 -> " + std::to_string(corner)}));
    EXPECT_EQ(renderer.buffers.at(corner)[0], 1000.0f);
    manager.ReleaseWaterfallMeshBuffers();
    EXPECT_TRUE(manager.GetWaterfallMeshBuffers().empty());
}

}  // namespace
