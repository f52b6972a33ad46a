// What the watch of the window system counts, with fakes that hold a command's work at a gate: the
// render commands that wait on the window system, the renderer's end and the device's teardown
// among them, but not the starts of the renderer and of the simulation, nor a simulation's
// teardown within the renderer's end; and the window's release. With the threaded renderer and
// inline alike.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gamelib/windowsystemwatch.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/windowmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/scenegraphnode.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "support/file_layer_fixture.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// Where a command's work stops until the test opens it (bounded, so that a failing test ends).
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(mLock);
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kBound, [this] { return mOpen; });
    }
    bool AwaitEntered() {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kBound, [this] { return mEntered; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mOpen = false;
};

// Whether the watch counts the wait a gate holds: true once it does (a watched step's clock starts
// before its work), false when the held work shows no wait.
bool Watched(Gate& gate, const char* what = WindowSystemWatch::kRenderCommand) {
    if (!gate.AwaitEntered()) return false;
    if (WindowSystemWatch::Current().time == std::chrono::steady_clock::duration::zero()) {
        // The clock may not have moved since the step began.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (WindowSystemWatch::Current().time == std::chrono::steady_clock::duration::zero()) return false;
    }
    return std::string(WindowSystemWatch::Current().what) == what;
}

// The gates the fakes pass, where the test set one. They outlive the game: its window and its
// simulation go in its destructor.
struct Gates {
    Gate* mode = nullptr;
    Gate* initialize = nullptr;
    Gate* finish = nullptr;
    Gate* teardown = nullptr;
    Gate* simulationTeardown = nullptr;
    Gate* sceneRelease = nullptr;
    Gate* windowRelease = nullptr;
};

void Pass(Gate* gate) {
    if (gate) gate->Pass();
}

class GatedDevice : public NullRenderDevice {
public:
    explicit GatedDevice(Gates& gates) : mGates(gates) {}
    void Finish() override { Pass(mGates.finish); }

private:
    Gates& mGates;
};

class GatedRenderer : public Renderer {
public:
    explicit GatedRenderer(Gates& gates) : Renderer(std::make_unique<GatedDevice>(gates)), mGates(gates) {}
    void DestroyResourceManagers() override {
        Pass(mGates.teardown);
        Renderer::DestroyResourceManagers();
    }

private:
    Gates& mGates;
};

class GatedWindow : public WindowManager {
public:
    GatedWindow(RendererBase* renderer, cEventDispatcher* events, Gates& gates)
        : WindowManager(renderer, events), mGates(gates) {}
    ~GatedWindow() override { Pass(mGates.windowRelease); }
    bool SetDisplayMode(uint32_t, uint32_t, bool) override {
        Pass(mGates.mode);
        return true;
    }

private:
    Gates& mGates;
};

class GatedSimulation : public Simulation {
public:
    GatedSimulation(GameShell* game, Gates& gates) : Simulation(game), mGates(gates) {}
    ~GatedSimulation() override { Pass(mGates.simulationTeardown); }

private:
    Gates& mGates;
};

class GatedScene : public SceneRoots {
public:
    explicit GatedScene(Gates& gates) : mGates(gates) {}
    ~GatedScene() override { Pass(mGates.sceneRelease); }
    SceneGraphNode* GetWorldRoot() override { return &mWorld; }
    SceneGraphNode* GetUIRoot() override { return &mUI; }
    void SetRenderExtent(float) override {}

private:
    Gates& mGates;
    SceneGraphNode mWorld{this, HashedString("ROOT")};
    SceneGraphNode mUI{this, HashedString("UI_ROOT")};
};

class GatedGame : public cGame {
public:
    explicit GatedGame(Gates& gates)
        : cGame(nullptr,
                [&gates](RendererBase* renderer, cEventDispatcher* events) {
                    return std::make_unique<GatedWindow>(renderer, events, gates);
                }),
          mGates(gates) {}
    bool DoGameSpecificInitialize() override {
        Pass(mGates.initialize);
        return true;
    }

protected:
    Simulation* CreateSimulation() override { return new GatedSimulation(this, mGates); }
    SceneRoots* CreateScene() override { return new GatedScene(mGates); }

private:
    Gates& mGates;
};

class WindowSystemWatchTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", "function Update() end\n");
        GetCommandLineOptions().nosound = true;
    }
    void TearDown() override {
        GetCommandLineOptions().nosound = false;
        FileLayerTest::TearDown();
    }
    // Runs body with the render commands on the render thread, then inline.
    static void InBothModes(const std::function<void()>& body) {
        for (bool threaded : {true, false}) {
            SCOPED_TRACE(threaded ? "threaded" : "inline");
            if (threaded) {
                StartRenderThreads();
            } else {
                SetRenderCommandsInline(true);
            }
            body();
            if (threaded) StopRenderThreads();
            SetRenderCommandsInline(false);
        }
    }
    // Posts the command from a thread of its own (the post returns once its work is done).
    static std::thread Post(RenderThreadArgs args) {
        return std::thread([args]() mutable { PostRenderCommand(args); });
    }
};

TEST_F(WindowSystemWatchTest, RenderCommandsCountWhileTheyWaitOnTheWindowSystem) {
    InBothModes([] {
        Gates gates;
        GatedGame game(gates);
        GatedRenderer renderer(gates);
        const struct {
            const char* name;
            int32_t command;
            Gate* Gates::*gate;
            bool watched;
        } cases[] = {
            {"a display mode", kRenderCommandDisplayMode, &Gates::mode, true},
            {"the renderer's start", kRenderCommandRendererInitialize, &Gates::initialize, false},
            {"the device's finish", kRenderCommandDeviceFinish, &Gates::finish, true},
            {"the device's teardown", kRenderCommandDeviceTeardown, &Gates::teardown, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Gate gate;
            gates.*c.gate = &gate;
            RenderThreadArgs args;
            args.command = c.command;
            args.game = &game;
            args.windowManager = game.GetWindowManager();
            args.device = &renderer;
            std::thread poster = Post(args);
            EXPECT_EQ(Watched(gate), c.watched);
            gate.Open();
            poster.join();
            gates.*c.gate = nullptr;
            EXPECT_EQ(WindowSystemWatch::Current().time, std::chrono::steady_clock::duration::zero());
        }
    });
}

// The renderer's end is watched but for the simulation's teardown within it, which waits for its
// world generation; the scene's release after it counts again.
TEST_F(WindowSystemWatchTest, TheRenderersEndCountsAllButTheSimulationsTeardown) {
    InBothModes([] {
        Gates gates;
        GatedGame game(gates);
        ASSERT_TRUE(game.StartPlaying());
        Gate simulation, scene;
        gates.simulationTeardown = &simulation;
        gates.sceneRelease = &scene;
        RenderThreadArgs args;
        args.command = kRenderCommandRendererShutdown;
        args.game = &game;
        args.runInline = true;  // no frame was drawn to wait for
        std::thread poster = Post(args);
        EXPECT_FALSE(Watched(simulation));
        simulation.Open();
        EXPECT_TRUE(Watched(scene));
        scene.Open();
        poster.join();
        gates = {};
    });
}

// The window's release closes the connection to the display.
TEST_F(WindowSystemWatchTest, TheWindowsReleaseCounts) {
    InBothModes([] {
        Gates gates;
        auto game = std::make_unique<GatedGame>(gates);
        Gate release;
        gates.windowRelease = &release;
        std::thread end([&] { game.reset(); });
        EXPECT_TRUE(Watched(release, WindowSystemWatch::kWindowRelease));
        release.Open();
        end.join();
    });
}

}  // namespace
