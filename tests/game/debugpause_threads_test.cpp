// The debug pause under the threaded renderer: an entity that the paused update retires while the
// render thread still draws the frame before is destroyed only once that frame is drawn, and every
// paused frame takes its hand-over of the frame semaphore, so that none is left for later frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <vector>

#include "game/render/scene.h"
#include "gamelib/framescratch.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/processsettings.h"
#include "simlib/sim_fixture.h"
#include "simlib/simulationlock.h"
#include "support/test_support.h"
#include "systemlib/orvusemaphore.h"

namespace {

using namespace std::chrono_literals;

// What the drawn node saw; outside the node, which may be gone when it is read.
struct Watch {
    std::atomic<bool> retired{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> drawing{false};
    std::atomic<bool> destroyedWhileDrawing{false};
    std::atomic<int> draws{0};
};
Watch gWatch;

class HeldJob : public RenderJob {
public:
    using RenderJob::RenderJob;
    void Execute(Renderer&, const ViewData&, const PassData*) override {}
};

// Drawn, it waits until the update has retired its entity and then, a while, for itself to be
// destroyed: an update that destroys it meanwhile is seen, and the node's read after the wait is
// one of freed memory, which the address sanitizer reports.
class HeldNode : public SceneGraphNode {
public:
    HeldNode() {
        Matrix4 local;
        local.MakeTranslationXYZ(0, 0, -5);
        SetTransform(local);
    }
    ~HeldNode() override {
        if (gWatch.drawing) gWatch.destroyedWhileDrawing = true;
        gWatch.destroyed = true;
    }
    bool IsOpaque() const override { return true; }
    void CacheRenderJob(const Matrix4&, std::vector<RenderJob*>& jobs) override {
        if (void* memory = FrameScratchAlloc(sizeof(HeldJob))) jobs.push_back(new (memory) HeldJob(this));
    }
    void Render(Renderer&, RenderJob* job, const ViewData&, const PassData*, bool destroyAfter) override {
        gWatch.drawing = true;
        ++gWatch.draws;
        if (testsupport::WaitUntil([] { return gWatch.retired.load(); }, 10s))
            testsupport::WaitUntil([] { return gWatch.destroyed.load(); }, 500ms);
        ++mDrawn;
        gWatch.drawing = false;
        if (destroyAfter) job->~RenderJob();
    }

private:
    int mDrawn = 0;
};

// The entity's drawn part: its node hangs under the world root and goes with the entity.
class HeldComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("HeldNode");
    ~HeldComponent() override {
        if (mNode) mNode->Release(1);
    }
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "HeldNode"; }
    void OnAttached() override {
        mNode = new HeldNode;
        GetEntity()->GetSimulation()->GetScene()->GetWorldRoot()->AddChild(mNode, false);
    }

private:
    HeldNode* mNode = nullptr;
};

// Retires the entity it is given in its next update's own step, which comes before the
// post-update that destroys retired entities.
class RetiringSimulation : public simtest::TestSimulation {
public:
    using TestSimulation::TestSimulation;
    std::atomic<uint32_t> retire{0};

protected:
    void DoUpdate(float dt) override {
        TestSimulation::DoUpdate(dt);
        const uint32_t guid = retire.exchange(0);
        Entity* entity = guid ? GetEntityManager()->GetEntityByGUID(guid) : nullptr;
        if (!entity) return;
        entity->Retire();
        gWatch.retired = true;
    }
};

class PauseGame : public cGame {
protected:
    Simulation* CreateSimulation() override { return new RetiringSimulation(this); }
    SceneRoots* CreateScene() override { return new Scene; }
};

class DebugPauseThreadsTest : public simtest::SimFixture {
protected:
    static constexpr float kStep = 1.0f / 60.0f;

    void SetUp() override {
        simtest::SimFixture::SetUp();
        WriteMain(simtest::kRecorderScript);
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        // The sets' frame defaults: the world seen from the origin down -z.
        renderer.BeginFrame();
        renderer.EndFrame();
        game.SetRenderer(&renderer);
        ASSERT_TRUE(game.StartPlaying());
        sim = static_cast<RetiringSimulation*>(game.GetSimulation());
        sim->GetEntityManager()->GetFactory().RegisterPool<HeldComponent>(4);
        while (GetFrameSemaphore().WaitFor(0)) {}
        SetThreadedRendererEnabled(true);
        StartRenderThreads();
    }
    void TearDown() override {
        StopRenderThreads();
        SetThreadedRendererEnabled(false);
        while (GetFrameSemaphore().WaitFor(0)) {}
        game.ShutdownRenderer();
        game.SetRenderer(nullptr);
        simtest::SimFixture::TearDown();
    }
    // The frame loop's steps: the first frame's update runs here after an advance signal; every
    // frame's drawing (command 6) starts the next update, which the frame after collects.
    void FirstUpdate() {
        GetFrameSemaphore().Signal();
        ASSERT_EQ(game.Update(kStep), 0);
    }
    void Draw() {
        RenderThreadArgs args;
        args.command = kRenderCommandFrame;
        args.game = &game;
        args.frameTime = kStep;
        args.frameSemaphore = &GetFrameSemaphore();
        args.simUpdateThread = &GetSimUpdateThread();
        PostRenderCommand(args);
    }
    void CollectUpdate() {
        ASSERT_TRUE(GetSimUpdateThread().GetDoneSemaphore().WaitFor(30000));
        EXPECT_EQ(GetSimUpdateThread().result, 0);
    }

    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
    PauseGame game;
    RetiringSimulation* sim = nullptr;
};

TEST_F(DebugPauseThreadsTest, AnEntityRetiredWhileItsFrameIsDrawnGoesOnceTheFrameIsDrawn) {
    Entity* entity = sim->GetEntityManager()->CreateEntity();
    sim->GetEntityManager()->AddComponent<HeldComponent>(entity);
    sim->GetEntityManager()->SetEntitySleeping(entity, false);
    game.SetPaused(true);
    ASSERT_EQ(game.GetRunState(), 1);

    FirstUpdate();
    // The frame caches the entity's job, then starts the update that retires the entity.
    sim->retire = entity->GetGUID();
    Draw();
    CollectUpdate();
    EXPECT_EQ(gWatch.draws, 1) << "the entity's node was drawn";
    EXPECT_TRUE(gWatch.retired);
    EXPECT_TRUE(gWatch.destroyed);
    EXPECT_FALSE(gWatch.destroyedWhileDrawing);

    // Paused frames go on handing each frame over: no count is left once an update is collected.
    for (int frame = 0; frame < 3; ++frame) {
        Draw();
        CollectUpdate();
        EXPECT_EQ(GetFrameSemaphore().GetCount(), 0) << frame;
    }
    EXPECT_EQ(gWatch.draws, 1);
}

}  // namespace
