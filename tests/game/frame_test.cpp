// The game's frame over a device that writes down its target binds and clears, with scene nodes
// that write down the pass and matrix set each of their jobs is drawn under.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "game/render/scene.h"
#include "gamelib/framescratch.h"
#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwbuffer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "simlib/sim_fixture.h"
#include "support/draw_log_device.h"

namespace {

using testsupport::DrawLogDevice;

// The target calls are replaced, not extended: each one only adds a line to the log that the nodes
// and fake passes also write to, so a test can check the order of binds, clears and draws in one
// list.
class PassLogDevice : public DrawLogDevice {
public:
    void BindRenderTarget(ResourceHandle target, int clearMode) override {
        // The target comes first and the clear mode second, so target 40 with mode 1 reads "Bind
        // 40 1".
        Log("Bind " + std::to_string(target) + " " + std::to_string(clearMode));
    }
    void UnbindRenderTarget() override { Log("Unbind"); }
    void ClearAll() override { Log("ClearAll"); }
};

// A job with nothing to execute. The log line comes from MarkNode::Render, which is handed the
// job, so this class only has to exist and be destroyed properly.
class MarkJob : public RenderJob {
public:
    using RenderJob::RenderJob;
    void Execute(Renderer&, const ViewData&, const PassData*) override {}
};

// A drawn node at a point in front of the camera; its jobs log "<name> pass <p> set <s>".
class MarkNode : public SceneGraphNode {
public:
    // The view looks down -z from the origin, so a more negative z is farther away: -40 lies
    // behind -10. With cachesJob false the node still sits in the scene but hands over no job.
    MarkNode(PassLogDevice& device, const char* name, int layer, float z, bool cachesJob = true)
        : mDevice(device), mText(name), mCachesJob(cachesJob) {
        mLayer = layer;
        Matrix4 local;
        local.MakeTranslationXYZ(0, 0, z);
        SetTransform(local);
    }
    // Clearing mDrawn keeps a node's own line out of the log while its children still draw, which
    // lets a plain MarkNode serve as a group.
    bool IsOpaque() const override { return mDrawn; }
    void CacheRenderJob(const Matrix4&, std::vector<RenderJob*>& jobs) override {
        if (!mCachesJob) return;
        // The job is built in the frame's scratch memory, so it must never be deleted and is valid
        // only until ResetFrameScratch. When the allocation gives null, the node adds no job
        // instead of constructing one at a null address.
        void* memory = FrameScratchAlloc(sizeof(MarkJob));
        if (memory) jobs.push_back(new (memory) MarkJob(this));
    }
    void Render(Renderer& renderer, RenderJob* job, const ViewData&, const PassData*, bool destroyAfter) override {
        // The cast holds because the fixture draws with a GameRenderer; the pass and matrix set
        // are read at the moment of drawing, which is what the tests compare.
        auto& game = static_cast<GameRenderer&>(renderer);
        mDevice.Log(mText + " pass " + std::to_string(game.GetCurrentPass()) + " set " +
                    std::to_string(game.GetCurrentMatrixSet()));
        // Only the destructor runs here, since the memory belongs to the scratch arena. Nothing
        // may touch the job after this.
        if (destroyAfter) job->~RenderJob();
    }
    bool mDrawn = true;

private:
    PassLogDevice& mDevice;
    std::string mText;
    bool mCachesJob;
};

class FakePostProcess : public PostProcessPass {
public:
    explicit FakePostProcess(PassLogDevice& device) : mDevice(device) {}
    void CacheForRender(const WorldRenderData&) override { mDevice.Log("PostCache"); }
    void PrepareFrame() override { mDevice.Log("PostPrepare"); }
    int32_t GetBloomTarget() const override { return mBloomTarget; }
    void Render(int32_t texture) override { mDevice.Log("PostRender " + std::to_string(texture)); }
    void Resize() override { mDevice.Log("PostResize"); }
    // -1 stands for no bloom target, and the frame then skips that pass. A test may change the
    // value between frames.
    int32_t mBloomTarget = -1;

private:
    PassLogDevice& mDevice;
};

// Writes down when the frame asks for the map's passes, and under which set and "matrixpvw" the
// ocean's textures would be drawn.
class FakeMapPass : public MapPass {
public:
    FakeMapPass(PassLogDevice& device, GameRenderer& renderer) : mDevice(device), mRenderer(renderer) {}
    // The request is logged even when the answer is false, so "MiniMapCache" appears in every
    // frame with a map pass, while "MiniMapRender" follows only a true answer.
    bool CacheMiniMap(Simulation&) override {
        mDevice.Log("MiniMapCache");
        return miniMap;
    }
    void RenderMiniMap() override {
        mDevice.Log("MiniMapRender set " + std::to_string(mRenderer.GetCurrentMatrixSet()));
    }
    // Unlike the minimap's, this request leaves no line; only the drawing of the ocean shows in
    // the log.
    bool CacheOcean(Simulation&) override { return ocean; }
    void RenderOceanTextures() override {
        // The top value may be missing, or may be the renderer's predefined one. Neither counts as
        // pushed for the ocean, so the stamp is checked as well as the pointer.
        const ShaderConstantSet::Value* pvw = mRenderer.GetShaderConstants()->GetTop(HashStringNoCase("matrixpvw"));
        const Matrix4 expected =
            mRenderer.GetMatrix(GameRenderer::kProjectionMatrix) * mRenderer.GetMatrix(GameRenderer::kViewMatrix);
        // Constants hold matrices transposed.
        bool pushed = pvw && pvw->mStamp != ShaderConstantSet::kPredefinedStamp;
        // Element i of the constant is row i / 4, column i % 4, and is compared with the mirrored
        // element of the matrix: i = 1 with m[4], i = 4 with m[1]. The loop condition tests pushed
        // first, so a null pvw is never read and the first mismatch ends the loop.
        for (int i = 0; pushed && i < 16; ++i) pushed = pvw->mData[i] == expected.m[(i % 4) * 4 + i / 4];
        mDevice.Log("Ocean set " + std::to_string(mRenderer.GetCurrentMatrixSet()) + (pushed ? " with pvw" : ""));
    }
    bool miniMap = true;
    bool ocean = true;

private:
    PassLogDevice& mDevice;
    GameRenderer& mRenderer;
};

class FakeDeveloperUi : public DeveloperUiPass {
public:
    explicit FakeDeveloperUi(PassLogDevice& device) : mDevice(device) {}
    void Render() override { mDevice.Log("DeveloperUi"); }

private:
    PassLogDevice& mDevice;
};

// Hands the game fakes in place of its real passes. The with... flags are read when the passes are
// created, so a test sets them before it calls CreateFramePasses; a flag left false gives a null
// pass.
class FrameGame : public cGame {
public:
    explicit FrameGame(PassLogDevice& device) : mDevice(device) {}
    // A borrowed pointer: the game owns the pass through the unique_ptr returned by
    // CreatePostProcessPass, and this stays usable only while the game keeps that pass. The map
    // pointer works the same way.
    FakePostProcess* post = nullptr;
    bool withPostProcess = false;
    FakeMapPass* map = nullptr;
    bool withMapPass = false;
    bool withDeveloperUi = false;

protected:
    Simulation* CreateSimulation() override { return new simtest::TestSimulation(this); }
    SceneRoots* CreateScene() override { return new Scene; }
    std::unique_ptr<PostProcessPass> CreatePostProcessPass() override {
        if (!withPostProcess) return nullptr;
        auto made = std::make_unique<FakePostProcess>(mDevice);
        post = made.get();
        return made;
    }
    std::unique_ptr<MapPass> CreateMapPass() override {
        if (!withMapPass) return nullptr;
        // The renderer is dereferenced here, so SetRenderer must have been called before the
        // passes are created; SetUp does that.
        auto made = std::make_unique<FakeMapPass>(mDevice, *GetRenderer());
        map = made.get();
        return made;
    }
    std::unique_ptr<DeveloperUiPass> CreateDeveloperUiPass() override {
        return withDeveloperUi ? std::make_unique<FakeDeveloperUi>(mDevice) : nullptr;
    }

private:
    PassLogDevice& mDevice;
};

class FrameTest : public simtest::SimFixture {
protected:
    void SetUp() override {
        simtest::SimFixture::SetUp();
        WriteMain(simtest::kRecorderScript);
        // This size is what the resize test expects of the first PrimaryRT, and what the graph
        // test passes to BuildLines to get the same lines as the frame.
        renderer.mWindowWidth = 64;
        renderer.mWindowHeight = 32;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        // The sets' frame defaults: the world seen from the origin down -z (the simulation has
        // no camera).
        renderer.BeginFrame();
        renderer.EndFrame();
        game.SetRenderer(&renderer);
        ASSERT_TRUE(game.StartPlaying());
        // The cast is sound because FrameGame::CreateScene makes a Scene. The pointer is taken
        // after StartPlaying, once the game has its scene.
        scene = static_cast<Scene*>(game.GetScene());
    }
    void TearDown() override {
        // The fixture owns the nodes, those under a group included, and deletes each one exactly
        // once, before the renderer is shut down.
        for (MarkNode* node : nodes) delete node;
        game.ShutdownRenderer();
        simtest::SimFixture::TearDown();
    }
    MarkNode& World(const char* name, int layer, float z, bool cachesJob = true) {
        nodes.push_back(new MarkNode(device, name, layer, z, cachesJob));
        scene->GetWorldRoot()->AddChild(nodes.back(), false);
        return *nodes.back();
    }
    // Interface nodes all share one layer and depth 0, so the order in which a test adds them is
    // the order it expects them to be drawn in.
    MarkNode& UI(const char* name) {
        nodes.push_back(new MarkNode(device, name, SceneGraphNode::kUILayer, 0));
        scene->GetUIRoot()->AddChild(nodes.back(), false);
        return *nodes.back();
    }
    // One frame as render command 6 draws it, timed as the frame loop's clock gave it; the
    // device's log of it.
    std::vector<std::string> Frame(float seconds = 1.0f / 60.0f) {
        // Drops whatever was logged since the last frame, such as the effects of creating buffers,
        // so the result holds this frame alone.
        device.Clear();
        RenderFrameData* frame = game.GetRenderFrameData();
        // Caching fills the frame data with jobs and drawing consumes them, so the order is fixed:
        // cache, draw, then reset the scratch memory. An earlier reset would let the jobs' memory
        // be handed out again while they are still to be drawn.
        game.ActualCacheRender(frame, seconds);
        renderer.BeginFrame();
        game.DrawCacheRender(frame);
        renderer.EndFrame();
        game.ResetFrameScratch();
        std::vector<std::string> lines;
        // Blend and draw lines are left out by their prefix, since these tests look at passes and
        // targets. A node whose name starts with "Blend" or "Draw" would vanish from the result
        // too.
        for (const std::string& line : device.Take())
            if (line.rfind("Blend", 0) != 0 && line.rfind("Draw", 0) != 0) lines.push_back(line);
        return lines;
    }

    // The device is created first and handed to the renderer's unique_ptr on the next line, which
    // then owns it; this reference must not be deleted. Members are destroyed in reverse order, so
    // the game goes before the renderer and the device it uses.
    PassLogDevice& device = *new PassLogDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
    FrameGame game{device};
    Scene* scene = nullptr;
    std::vector<MarkNode*> nodes;
};

using Lines = std::vector<std::string>;

// The layer 2 node is added after both layer 6 nodes yet must be drawn first, and within layer 6
// the node at 10 comes before the one at 40. The node without a job must leave no line and not
// disturb its neighbours.
TEST_F(FrameTest, WorldBatchesDrawSortedUnderTheirLayersSetsThenTheInterfaceInTreeOrder) {
    World("near6", 6, -10);
    World("far6", 6, -40);
    World("layer2", 2, -20);
    World("nothing", 6, -15, false);
    UI("panel");
    UI("label");
    game.withDeveloperUi = true;
    game.CreateFramePasses();
    // Without a post processor the world goes straight to the screen: no target is bound. The
    // developer UI comes last, over the interface.
    EXPECT_EQ(Frame(), (Lines{"ClearAll", "layer2 pass 2 set 2", "near6 pass 2 set 6", "far6 pass 2 set 6",
                              "panel pass 2 set 8", "label pass 2 set 8", "DeveloperUi"}));
    // Every matrix pushed during the frame must have been popped, or the stack would grow from
    // frame to frame. The batches must likewise be given back, so that the next frame starts with
    // none in use.
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);
    EXPECT_EQ(game.GetRenderFrameData()->mWorld.mUsedBatches.load(), 0u);

    // Paused: the world still draws, the interface does not.
    game.SetRunState(cGame::RUN_STATE_PAUSED);
    EXPECT_EQ(Frame(), (Lines{"ClearAll", "layer2 pass 2 set 2", "near6 pass 2 set 6", "far6 pass 2 set 6",
                              "DeveloperUi"}));
}

TEST_F(FrameTest, EqualKeysDrawInCollectionOrder) {
    // Two nodes at one point under one group: equal keys, collected in child order.
    nodes.push_back(new MarkNode(device, "group", 6, -10));
    // The reference is to the node itself, not to the vector's slot, so it stays valid when later
    // push_backs move the vector's storage.
    MarkNode& group = *nodes.back();
    group.mDrawn = false;
    scene->GetWorldRoot()->AddChild(&group, false);
    for (const char* name : {"first", "second"}) {
        nodes.push_back(new MarkNode(device, name, 6, 0));
        group.AddChild(nodes.back(), false);
    }
    EXPECT_EQ(Frame(), (Lines{"ClearAll", "first pass 2 set 6", "second pass 2 set 6"}));
    // Index 0 is the group, so index 1 is "first".
    nodes[1]->MoveToFront();  // "first" now after its sibling
    EXPECT_EQ(Frame(), (Lines{"ClearAll", "second pass 2 set 6", "first pass 2 set 6"}));
}

TEST_F(FrameTest, WithAPostProcessorTheWorldPassesDrawIntoTheirTargetsAndPrimaryRTGoesToTheScreen) {
    game.withPostProcess = true;
    game.CreateFramePasses();
    ASSERT_TRUE(game.CreateRenderBuffers());
    // Handle 0 is the target that the world pass binds, and handle 1 is the texture that the post
    // processor is given to draw to the screen.
    const int32_t* handles = game.GetRenderTargetHandles();
    ASSERT_NE(handles[0], -1);
    World("figure", 5, -10);
    const std::string primary = std::to_string(handles[0]);
    const std::string texture = std::to_string(handles[1]);
    // No bloom target: the "Bloom" pass is skipped.
    EXPECT_EQ(Frame(), (Lines{"PostCache", "ClearAll", "PostPrepare", "Bind " + primary + " 1", "figure pass 2 set 5",
                              "Unbind", "PostRender " + texture}));
    // With a bloom target the same figure is drawn twice, under pass 1 into target 40 and then
    // under pass 2 into the primary target, with matrix set 5 both times.
    game.post->mBloomTarget = 40;
    EXPECT_EQ(Frame(), (Lines{"PostCache", "ClearAll", "PostPrepare", "Bind 40 1", "figure pass 1 set 5", "Unbind",
                              "Bind " + primary + " 1", "figure pass 2 set 5", "Unbind", "PostRender " + texture}));
}

TEST_F(FrameTest, TheMinimapAndTheOceanDrawAfterTheClearUnderTheCameraBeforeTheWorldPasses) {
    game.withMapPass = true;
    game.withPostProcess = true;
    game.CreateFramePasses();
    ASSERT_TRUE(game.CreateRenderBuffers());
    World("figure", 5, -10);
    const std::string primary = std::to_string(game.GetRenderTargetHandles()[0]);
    const std::string texture = std::to_string(game.GetRenderTargetHandles()[1]);
    EXPECT_EQ(Frame(), (Lines{"MiniMapCache", "PostCache", "ClearAll", "MiniMapRender set 6", "Ocean set 3 with pvw",
                              "PostPrepare", "Bind " + primary + " 1", "figure pass 2 set 5", "Unbind",
                              "PostRender " + texture}));
    // The ocean's matrix must not outlive its pass: after the frame the top value is either absent
    // or the predefined one again.
    const ShaderConstantSet::Value* pvw = renderer.GetShaderConstants()->GetTop(HashStringNoCase("matrixpvw"));
    EXPECT_TRUE(!pvw || pvw->mStamp == ShaderConstantSet::kPredefinedStamp) << "popped";
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);

    // No minimap command cached, no ocean: neither pass draws.
    game.map->miniMap = false;
    game.map->ocean = false;
    EXPECT_EQ(Frame(), (Lines{"MiniMapCache", "PostCache", "ClearAll", "PostPrepare", "Bind " + primary + " 1",
                              "figure pass 2 set 5", "Unbind", "PostRender " + texture}));
}

TEST_F(FrameTest, AResizeMakesPrimaryRTAgainAtTheNewSize) {
    ASSERT_TRUE(game.CreateRenderBuffers());
    const HWTexture* before = renderer.GetTextureManager()->GetResource(game.GetRenderTargetHandles()[1]);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->Width(), 64u);
    EXPECT_EQ(before->Height(), 32u);
    EXPECT_EQ(before->GetName(), "PrimaryRT");
    // The event carries only its type here, so the new size has to be in the renderer before the
    // event is handled.
    renderer.mWindowWidth = 128;
    renderer.mWindowHeight = 96;
    cEvent resize;
    resize.type = kSystemEventWindowResized;
    EXPECT_TRUE(game.HandleEvent(resize));
    // The handle is fetched again because the resize may have replaced it, and the old texture
    // pointer is not used past this point.
    const HWTexture* after = renderer.GetTextureManager()->GetResource(game.GetRenderTargetHandles()[1]);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Width(), 128u);
    EXPECT_EQ(after->Height(), 96u);
}

// The frames over the seconds they took: a frame cut short (microseconds) or a forced draw without
// a time of its own does not make the figure leap, nor do slots not yet drawn pull it down.
TEST_F(FrameTest, TheScriptsFrameRateIsTheLast120DrawnFramesOverTheirTime) {
    // Asks through the script binding, so the tests cover that path too. The single result is
    // popped again, which keeps the Lua stack level over repeated calls.
    auto scriptsFps = [&] {
        lua_State* L = game.GetSimulation()->GetLuaState();
        EXPECT_EQ(luaL_dostring(L, "return RurIze:GetFPS()"), 0) << lua_tostring(L, -1);
        const double fps = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return fps;
    };
    EXPECT_EQ(scriptsFps(), 0.0);
    // A frame of zero seconds is not counted at all. If it were, the ten frames that follow would
    // give 11 / 0.2 = 55 and not 50.
    Frame(0.0f);
    EXPECT_EQ(scriptsFps(), 0.0);
    for (int i = 0; i < 10; ++i) Frame(1.0f / 50.0f);
    EXPECT_NEAR(scriptsFps(), 50.0, 1e-3);
    Frame(1e-6f);
    // The very short frame does count, as an eleventh frame with almost no time: about 55, where
    // averaging the single rates would give a huge number.
    EXPECT_NEAR(scriptsFps(), 11.0 / (10.0 / 50.0 + 1e-6), 1e-2);
    // The ring full at 50 (the short frame gone with the older ones), then half of it at 20.
    for (int i = 0; i < 120; ++i) Frame(1.0f / 50.0f);
    EXPECT_NEAR(scriptsFps(), 50.0, 1e-3);
    for (int i = 0; i < 60; ++i) Frame(1.0f / 20.0f);
    // 60 frames at 50 take 1.2 seconds and 60 at 20 take 3, so the rate is 120 / 4.2, about 28.6;
    // the mean of the two rates would be 35.
    EXPECT_NEAR(scriptsFps(), 120.0 / (60.0 / 50.0 + 60.0 / 20.0), 1e-3);
    EXPECT_EQ(game.GetFPS(), game.GetAverageFrameRate());
}

TEST_F(FrameTest, ScratchMemoryBumpsBySixteensAndStartsAgainAfterTheFrame) {
    FrameScratchArena& arena = *GetFrameScratchArena();
    // Starts from an empty arena, since setting up the fixture may already have used some of it.
    game.ResetFrameScratch();
    auto* first = static_cast<uint8_t*>(FrameScratchAlloc(1));
    EXPECT_EQ(first, arena.GetBase());
    // One byte takes a whole block of 16. A request for zero bytes returns the current position
    // without moving it, so the next request gets the same address.
    EXPECT_EQ(FrameScratchAlloc(0), first + 16);
    EXPECT_EQ(FrameScratchAlloc(1), first + 16);
    game.ResetFrameScratch();
    EXPECT_EQ(FrameScratchAlloc(32), arena.GetBase());
}

TEST_F(FrameTest, FourPerformanceGraphsShareFifteenSeries) {
    PerfGraphs& graphs = game.GetPerfGraphs();
    const struct {
        int graph;
        float x, y;
        std::vector<std::string> series;
        size_t gridSets;
        float top;
    } cases[] = {
        {PerfGraphs::kAverages, 0.05f, 0.05f, {"SimAvg", "LUAAvg", "PhysicsAvg", "RenderAvg", "FPSAvg"}, 2, 50},
        {PerfGraphs::kTimings, 0.55f, 0.05f, {"simtime", "LuaTime", "PhysicsTime", "RenderTime", "FPSAvg"}, 2, 50},
        {PerfGraphs::kNetworkTraffic, 0.05f, 0.55f, {"Pushed", "Sent", "Resent", "Processed", "ActualSent"}, 2, 102400},
        {PerfGraphs::kPing, 0.55f, 0.55f, {"Ping"}, 2, 500},
    };
    for (const auto& c : cases) {
        const PerfGraph& graph = graphs.GetGraph(c.graph);
        EXPECT_EQ(graph.x, c.x);
        EXPECT_EQ(graph.y, c.y);
        EXPECT_EQ(graph.width, 0.4f);
        std::vector<std::string> names;
        for (const PerfDataSeries* series : graph.series) names.push_back(series->name);
        EXPECT_EQ(names, c.series) << graph.name;
        // Asserted, not just expected, because the next line indexes into the grid.
        ASSERT_EQ(graph.grid.size(), c.gridSets);
        EXPECT_EQ(graph.grid[0].to, c.top);
    }
    // "FPSAvg" is one series in two graphs; only the ping's draws in mode 3.
    EXPECT_EQ(graphs.GetGraph(PerfGraphs::kAverages).series[4], graphs.GetGraph(PerfGraphs::kTimings).series[4]);
    EXPECT_EQ(graphs.FindSeries("Ping")->mode, 3);
    EXPECT_EQ(graphs.FindSeries("Processed")->colour, 0xFF800080u);
    EXPECT_EQ(graphs.GetGraph(PerfGraphs::kPing).grid[1].from, 50.0f);
    EXPECT_EQ(graphs.GetGraph(PerfGraphs::kPing).grid[1].colour, 0xFF808080u);
}

TEST_F(FrameTest, SwitchedOnTheGraphsAreFedAtCachingAndDrawnAsOneLineListUnderTheScreenSet) {
    std::vector<int> sets;
    uint32_t vertices = 0;
    // Sets gather over all frames of the test, while the vertex count is overwritten and so
    // describes the last draw only.
    device.onDraw = [&] {
        sets.push_back(renderer.GetCurrentMatrixSet());
        const ResourceHandle buffer = renderer.GetRenderState().mSelectedVertexBuffer;
        vertices = renderer.GetVertexBufferManager()->GetResource(buffer)->NumElements();
    };
    const PerfDataSeries& simtime = *game.GetPerfGraphs().FindSeries("simtime");
    Frame();
    EXPECT_EQ(simtime.count, 0u) << "not fed while off";
    EXPECT_TRUE(device.draws.empty());

    game.SetPerfGraphEnabled(true);
    Frame();
    Frame();
    EXPECT_EQ(simtime.count, 2u);
    std::vector<DebugRenderer::Line> lines;
    // The same size as the window, so the lines match those of the last frame; each takes two
    // vertices in the buffer.
    game.GetPerfGraphs().BuildLines(64, 32, lines);
    ASSERT_EQ(device.draws.size(), 1u) << "the last frame's";
    EXPECT_EQ(vertices, 2 * lines.size());
    EXPECT_EQ(sets, (std::vector<int>{GameRenderer::kSetScreenDebug, GameRenderer::kSetScreenDebug}));
    EXPECT_EQ(device.draws.back().effect,
              renderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer)->GetLineEffect());
}

}  // namespace

namespace {

TEST(PerfGraphLines, GridsAndSeriesLandInTheirGraphsInScreenPixels) {
    PerfGraphs graphs;
    PerfSample sample;
    sample.simulation = 25.0f;  // half the timings graph's 50
    // Only the drawing is clamped to 50. The stored sample stays 100, which is why the average at
    // the end is 100 / 120 and not 50 / 120.
    sample.render = 100.0f;     // beyond its top: kept on the edge
    sample.ping = 250.0f;
    graphs.Feed(sample);
    std::vector<DebugRenderer::Line> lines;
    // The total comes to 2002 lines: 1250 for the two timing graphs, 621 for the traffic and 131
    // for the ping. A line through 120 samples has 119 segments, while bars need one line per
    // sample.
    graphs.BuildLines(1000.0f, 500.0f, lines);
    // Grids: 26 + 4 (0..50 by 2 and by 16.66) in each timing graph, 21 + 5 in the traffic's,
    // 6 + 5 in the ping's; a line of 119 segments per series, one bar per ping sample.
    EXPECT_EQ(lines.size(), 2u * (30 + 5 * 119) + (26 + 5 * 119) + (11 + 120));

    // Ends must match in order, left one first, within a hundredth of a pixel; the colour must
    // match exactly.
    auto has = [&](float x1, float y1, float x2, float y2, uint32_t colour) {
        for (const DebugRenderer::Line& l : lines)
            if (std::abs(l.x1 - x1) < 0.01f && std::abs(l.y1 - y1) < 0.01f && std::abs(l.x2 - x2) < 0.01f &&
                std::abs(l.y2 - y2) < 0.01f && l.colour == colour)
                return true;
        return false;
    };
    // The averages graph spans x 50..450 and y 25..225 (value 50 at the top).
    EXPECT_TRUE(has(50, 225, 450, 225, 0xFFFFFFFFu)) << "the grid's floor";
    EXPECT_TRUE(has(50, 25, 450, 25, 0xFFFFFFFFu)) << "the grid's top";
    // The graph is 200 pixels high for 50 units, so one unit is 4 pixels and this line lies at
    // about y = 158.4.
    EXPECT_TRUE(has(50, 225 - 16.66f * 4, 450, 225 - 16.66f * 4, 0xFF00FFFFu)) << "the 60-frames line";
    // The newest sample is the right end: "simtime" in the timings graph (x 550..950).
    const float dx = 400.0f / 119.0f;
    // The slot before the newest is still zero, so the segment starts on the floor at 225; 25 of
    // 50 is half of 200 pixels, so it ends at 125.
    EXPECT_TRUE(has(950 - dx, 225, 950, 125, 0xFF0000FFu));
    EXPECT_TRUE(has(950 - dx, 225, 950, 25, 0xFF008000u)) << "RenderTime, clamped";
    // The ping's bars rise from the floor of its graph (y 275..475).
    EXPECT_TRUE(has(950, 475, 950, 375, 0xFF0000FFu));
    EXPECT_TRUE(has(550, 475, 550, 475, 0xFF0000FFu)) << "the empty slots are bars of nothing";
    // "RenderAvg" is the mean of "RenderTime"'s 120 samples.
    EXPECT_FLOAT_EQ(graphs.FindSeries("RenderAvg")->Oldest(119), 100.0f / 120.0f);
}

}  // namespace
