// One update of the game object, step by step: a pending reset first, then the online managers,
// the scripts' shutdown on a quit, the simulation's step, the game's hook (per run state), the
// debug drawing of selected entities and the platform game service, in that order; and the ring
// of times between steps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/playing_game.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gameservicelib/gameservice.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/luahost.h"
#include "simlib/simulation.h"
#include "support/file_layer_fixture.h"

namespace {

// Appends to the trace when an entity it sits on is drawn for debugging.
class DebugProbe : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("DebugProbe");
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "DebugProbe"; }
    void DebugRender(DebugRenderer*, DebugRenderer*) override { *trace += "debug "; }
    std::string* trace = nullptr;
};

class TracingSimulation : public Simulation {
public:
    TracingSimulation(GameShell* game, std::string& trace) : Simulation(game), mTrace(trace) {
        GetEntityManager()->GetFactory().RegisterPool<DebugProbe>(4);
    }

protected:
    void DoPostUpdate() override { mTrace += "step "; }

private:
    std::string& mTrace;
};

class TracingGame : public cGame {
public:
    explicit TracingGame(std::string& trace) : trace(trace) {}
    bool RequestShutdown() override {
        trace += "shutdown ";
        return cGame::RequestShutdown();
    }
    std::string& trace;

protected:
    void OnSimulationUpdated() override { trace += "updated "; }
    Simulation* CreateSimulation() override { return new TracingSimulation(this, trace); }
};

// The platform's game service in place of the default one: its update is traced.
class TracingGameService : public GameService {
public:
    explicit TracingGameService(std::string& trace) : mTrace(trace) {}
    void AddPlayer(const GameServiceRequest&) override {}
    void Submit(const GameServiceRequest&) override {}
    bool IsInitialized() const override { return true; }
    bool IsPlayerSignedIn(const PlayerId&) const override { return false; }
    bool IsPlayerSignedInAt(uint32_t) const override { return false; }
    const PlayerId* GetPlayer(uint32_t) const override { return &mPlayer; }
    void Update() override { mTrace += "gameservice "; }

private:
    std::string& mTrace;
    PlayerId mPlayer;
};

class GameUpdateTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", R"(
            function WallUpdate() end
            function StaticUpdate() end
            function Update() end
            function PostUpdate() end
            function PostPhysicsWallUpdate() end
        )");
        SetRenderCommandsInline(true);
        DestroyGameService();
        InstallGameService(std::make_unique<TracingGameService>(trace));
    }
    void TearDown() override {
        SetRenderCommandsInline(false);
        // Both are the process's: the service traces into this test's string, and a script error
        // (the entity's wake-up finds no handler in this script) would stop the next game's time.
        DestroyGameService();
        ResetLuaError();
        FileLayerTest::TearDown();
    }

    // A started game whose simulation holds one selected entity that draws for debugging.
    std::unique_ptr<TracingGame> Start(bool withServices) {
        auto game = std::make_unique<TracingGame>(trace);
        if (withServices) application.HandTo(*game);
        EXPECT_TRUE(game->StartPlaying());
        cEntityManager& entities = *game->GetSimulation()->GetEntityManager();
        Entity* entity = entities.CreateEntity();
        entities.AddComponent<DebugProbe>(entity)->trace = &trace;
        entity->SetSelected(true);
        entities.PostUpdate();
        entities.SetEntitySleeping(entity, false);
        trace.clear();
        return game;
    }

    ApplicationObjects application;
    std::string trace;
};

TEST_F(GameUpdateTest, TheStepsRunInOrderPerRunStateAndRequest) {
    struct Case {
        const char* name;
        int32_t runState;
        bool debugRender;
        bool services;
        bool reset;
        bool quit;
        int32_t result;
        const char* trace;
    };
    const Case cases[] = {
        {"running", cGame::RUN_STATE_RUNNING, false, true, false, false, 0, "step updated gameservice "},
        {"paused", cGame::RUN_STATE_PAUSED, false, true, false, false, 0, "step gameservice "},
        {"neither", cGame::RUN_STATE_NEITHER, false, true, false, false, 0, "step gameservice "},
        {"not started", cGame::RUN_STATE_NOT_STARTED, false, true, false, false, 0, "step updated gameservice "},
        {"debug drawing", cGame::RUN_STATE_RUNNING, true, true, false, false, 0, "step updated debug gameservice "},
        {"no game service", cGame::RUN_STATE_RUNNING, false, false, false, false, 0, "step updated "},
        {"reset pending", cGame::RUN_STATE_RUNNING, true, true, true, false, 1, ""},
        {"quit", cGame::RUN_STATE_RUNNING, true, true, false, true, 2, "shutdown "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TracingGame> game = Start(c.services);
        game->SetRunState(c.runState);
        game->SetDebugRenderEnabled(c.debugRender);
        if (c.reset) game->RequestReset();
        if (c.quit) game->RequestQuit();
        EXPECT_EQ(game->Update(1.0f / 30.0f), c.result);
        EXPECT_EQ(trace, c.trace);
    }
}

TEST_F(GameUpdateTest, WithoutASimulationTheServicesStillRunAndQuitEndsTheGame) {
    TracingGame game(trace);
    application.HandTo(game);
    EXPECT_EQ(game.Update(1.0f / 60.0f), 0);
    EXPECT_EQ(trace, "gameservice ");
    trace.clear();
    game.RequestQuit();
    EXPECT_EQ(game.Update(1.0f / 60.0f), 2);
    EXPECT_EQ(trace, "shutdown ");
}

TEST_F(GameUpdateTest, TheScriptsQuitEndsTheUpdateBeforeTheStep) {
    std::unique_ptr<TracingGame> game = Start(true);
    game->GetSimulation()->RequestQuit();
    EXPECT_EQ(game->Update(1.0f / 60.0f), 2);
    EXPECT_EQ(trace, "shutdown ");
}

TEST_F(GameUpdateTest, TheRingAveragesTheTimesBetweenStepsOver120Samples) {
    std::unique_ptr<TracingGame> game = Start(true);
    double now = 10.0;
    game->SetUpdateClock([&now] { return now; });
    game->Update(1.0f / 60.0f);  // the first step starts the stopwatch: 0 ms
    now += 0.016;
    game->Update(1.0f / 60.0f);
    now += 0.024;
    game->Update(1.0f / 60.0f);
    EXPECT_NEAR(game->GetAverageUpdateTime(), 40.0f / 120.0f, 1e-4f);
    for (int i = 0; i < 120; ++i) {
        now += 0.010;
        game->Update(1.0f / 60.0f);
    }
    EXPECT_NEAR(game->GetAverageUpdateTime(), 10.0f, 1e-3f);  // the old samples are overwritten
}

}  // namespace
