// The game object's life: what construction makes (the envelope registry's defaults, the Drosk
// mount first in the search order, the sound system unless "-nosound"), the headless start-up with
// its input manager, the renderer's command 3 with the animation manager, the scene roots of each
// start, and a destruction that releases the prefabs' assets while their managers still exist and
// takes the online managers down in the reverse of their making.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "animlib/animmanager.h"
#include "gamelib/droskloader.h"
#include "gamelib/game.h"
#include "gamelib/prefabmanager.h"
#include "gamelib/renderjobthread.h"
#include "inputlib/windowinputmanager.h"
#include "mathlib/noise.h"
#include "mathlib/vector.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/texturemanager.h"
#include "renderlib/windowmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/httpclient.h"
#include "simlib/scenegraphnode.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "soundlib/soundsystem.h"
#include "support/file_layer_fixture.h"
#include "support/flavour_scope.h"
#include "systemlib/filesystem/memoryfilesystem.h"

namespace {

constexpr const char* kMainScript = R"(
function WallUpdate() end
function StaticUpdate() end
function Update() end
function PostUpdate() end
function PostPhysicsWallUpdate() end
)";

// Scene roots whose going is recorded.
class TracingScene : public SceneRoots {
public:
    explicit TracingScene(std::string& trace) : mTrace(trace) {}
    ~TracingScene() override { mTrace += "scene-gone "; }
    SceneGraphNode* GetWorldRoot() override { return &mWorld; }
    SceneGraphNode* GetUIRoot() override { return &mUI; }
    void SetRenderExtent(float) override {}

private:
    std::string& mTrace;
    SceneGraphNode mWorld{this, HashedString("ROOT")};
    SceneGraphNode mUI{this, HashedString("UI_ROOT")};
};

class TracingSimulation : public Simulation {
public:
    TracingSimulation(GameShell* game, std::string& trace) : Simulation(game), mTrace(trace) {}
    ~TracingSimulation() override { mTrace += "simulation-gone "; }

private:
    std::string& mTrace;
};

// The trace outlives the game: its simulation and scene go in the game's own destructor.
class TracingGame : public cGame {
public:
    explicit TracingGame(std::string& trace) : trace(trace) {}
    TracingGame(std::string& trace, std::unique_ptr<GameRenderer> renderer, const WindowMaker& makeWindow)
        : cGame(std::move(renderer), makeWindow), trace(trace) {}
    bool CreateRenderBuffers() override {
        trace += "buffers ";
        return true;
    }
    bool DoGameSpecificInitialize() override {
        trace += "game-specific ";
        return true;
    }
    std::string& trace;

protected:
    Simulation* CreateSimulation() override { return new TracingSimulation(this, trace); }
    SceneRoots* CreateScene() override { return new TracingScene(trace); }
};

class GameLifecycleTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", kMainScript);
        SetRenderCommandsInline(true);
    }
    void TearDown() override {
        SetRenderCommandsInline(false);
        GetCommandLineOptions().nosound = false;
        FileLayerTest::TearDown();
    }
    std::string trace;
};

TEST_F(GameLifecycleTest, ConstructionMakesTheDefaultEnvelopesAndTheSoundSystemUnlessNoSound) {
    {
        cGame game;
        IndexManager<EnvelopeBase>& envelopes = game.GetEnvelopes();
        EXPECT_EQ(game.GetDefaultColourEnvelope(), 0u);
        EXPECT_EQ(game.GetDefaultVector2Envelope(), 1u);
        EXPECT_EQ(envelopes.GetKey(0).hash, 0xD2271785u);
        EXPECT_EQ(envelopes.GetKey(1).hash, 0x33AB2747u);
        auto* colour = dynamic_cast<Envelope<PackedColour>*>(envelopes.Get(0));
        auto* scale = dynamic_cast<Envelope<Vector2>*>(envelopes.Get(1));
        ASSERT_TRUE(colour && scale);
        ASSERT_EQ(colour->GetNumPoints(), 1u);
        EXPECT_EQ(colour->GetPoint(0).value.ToUInt32(), 0xFFFFFFFFu);
        EXPECT_EQ(scale->GetPoint(0).value, Vector2(1.0f, 1.0f));
        EXPECT_EQ(envelopes.GetFreeCount(), 253u);  // slot 255 is never handed out
        EXPECT_EQ(game.GetRunState(), cGame::RUN_STATE_NOT_STARTED);
        EXPECT_NE(game.GetSoundSystem(), nullptr);
        EXPECT_NE(game.GetAnimManager(), nullptr);
        EXPECT_NE(game.GetAtlasManager(), nullptr);
        EXPECT_NE(game.GetVFXEmitterPool(), nullptr);
        EXPECT_NE(game.GetPrefabManager(), nullptr);
        EXPECT_EQ(&game.GetPrefabService(), static_cast<PrefabService*>(game.GetPrefabManager()));
        EXPECT_EQ(game.GetEventDispatcher()->Dispatch(cEvent{}), false);  // its own, empty
        EXPECT_EQ(game.GetSubscriptionCount(game.GetSecondEventDispatcher()), 2);
    }
    GetCommandLineOptions().nosound = true;
    cGame silent;
    EXPECT_EQ(silent.GetSoundSystem(), nullptr);
    EXPECT_EQ(silent.GetSoundBankManager().Load("sound/gloamreach.fev", true, false), INVALID_RESOURCE_HANDLE);
}

TEST_F(GameLifecycleTest, TheDroskFileSystemComesFirstWhileTheGameLives) {
    WriteData("images/a.xml", "<on disk/>");
    std::string scrambled = "<from drosk/>";
    Drosk::Descramble(reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size(), "key");
    WriteData("drosk/images/a.xml", scrambled);
    {
        cGame game;
        EXPECT_EQ(testsupport::Load("images/a.xml"), "<on disk/>");
        game.LoadBundleFile("images/a.xml", "key");
        EXPECT_TRUE(game.GetDroskFileSystem()->IsPreloaded("images/a.xml"));
        EXPECT_EQ(testsupport::Load("images/a.xml"), "<from drosk/>");
    }
    // The game's mount is searched no more once the game is gone.
    EXPECT_EQ(testsupport::Load("images/a.xml"), "<on disk/>");
}

TEST_F(GameLifecycleTest, HeadlessStartUpRunsTheInputManagerAndEachStartMakesTheSceneRoots) {
    // The window of a process without a display, made on the game's renderer and system events.
    TracingGame game(trace, std::make_unique<GameRenderer>(), [](RendererBase* renderer, cEventDispatcher* events) {
        return std::make_unique<WindowManager>(renderer, events);
    });
    ASSERT_TRUE(game.InitializeOnMainThread(0));
    // Input reads the window itself.
    auto* input = dynamic_cast<WindowInputManager*>(game.GetInputManager());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->GetWindow(), static_cast<GameWindow*>(game.GetWindowManager()));
    EXPECT_NE(GetPerlinNoise(), nullptr);
    game.SetNetbookMode(true);  // the input manager samples at 30 now
    game.SetNetbookMode(false);

    ASSERT_TRUE(game.InitializeOffMainThread());
    EXPECT_EQ(game.trace, "buffers game-specific ");
    EXPECT_TRUE(log.Contains("AnimManager initialize: Okay"));
    ASSERT_NE(game.GetRenderer()->GetAtlasManager(), nullptr);
    EXPECT_EQ(game.GetRenderer()->GetAtlasManager(), game.GetAtlasManager());

    game.SetClearColour(0xFF00FF00u);
    game.trace.clear();
    ASSERT_TRUE(game.StartPlaying());
    EXPECT_EQ(game.GetRunState(), cGame::RUN_STATE_RUNNING);
    EXPECT_EQ(game.GetClearColour(), cGame::kDefaultClearColour);
    ASSERT_NE(game.GetScene(), nullptr);
    EXPECT_EQ(game.GetSimulation()->GetScene(), game.GetScene());

    // A reset: the simulation goes before its scene roots, and new ones come.
    game.RequestReset();
    EXPECT_EQ(game.Update(1.0f / 60.0f), 1);
    EXPECT_EQ(game.ResetGame(), 0);
    EXPECT_EQ(game.trace, "simulation-gone scene-gone ");
    EXPECT_NE(game.GetSimulation(), nullptr);
}

// The dedicated server: its window only sizes the renderer, it has no input manager, and its
// sound system is made but never initialised; the animation manager asks for no placeholder.
TEST_F(GameLifecycleTest, TheServerStartsWithoutInputOrSoundAndWithoutAPlaceholderTexture) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    WriteData("images/trans.tex", "QTEX");
    WriteData("sound/gloamreach.fev", "{}");
    TracingGame game(trace, std::make_unique<GameRenderer>(std::make_unique<NullRenderDevice>()),
                     [](RendererBase* renderer, cEventDispatcher* events) {
                         return std::make_unique<WindowManager>(renderer, events);
                     });
    ASSERT_TRUE(game.InitializeOnMainThread(0));
    EXPECT_EQ(game.GetInputManager(), nullptr);
    EXPECT_TRUE(log.Contains("WindowManager::Initialize"));
    EXPECT_EQ(game.GetRenderer()->mWindowWidth, 1280);
    EXPECT_EQ(game.GetRenderer()->mWindowHeight, 720);
    SoundSystem* sound = game.GetSoundSystem();
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(sound->IsInitialized());

    ASSERT_TRUE(game.InitializeOffMainThread());
    // The animation manager's line is the next step's after the renderer's.
    std::vector<std::string> steps;
    for (const std::string& line : log.Texts())
        if (line.find(" initialize: ") != std::string::npos) steps.push_back(line);
    const auto renderer = std::find(steps.begin(), steps.end(), "Renderer initialize: Okay");
    ASSERT_TRUE(renderer != steps.end() && renderer + 1 != steps.end());
    EXPECT_EQ(renderer[1], "AnimManager initialize: Okay");
    EXPECT_EQ(game.GetAnimManager()->GetTransTexture(), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(game.GetRenderer()->GetTextureManager()->FindHandle(HashStringNoCase("images/trans.tex")),
              INVALID_RESOURCE_HANDLE);

    // Sound operations answer as without an event system; a sound bank is kept without a project.
    float volume = 0.5f;
    EXPECT_FALSE(sound->SetCategoryVolume("sfx", 0.2f));
    EXPECT_FALSE(sound->GetCategoryVolume("sfx", volume));
    sound->SetLowPassFilter("sfx", 500.0f);
    EXPECT_EQ(sound->FindFilter("sfx", SoundFilter::kLowPass), nullptr);
    sound->RemapEvent("a/b", "a/c");
    EXPECT_EQ(sound->GetRemappedEvent("a/b"), "a/c");
    EXPECT_EQ(sound->LoadEventProject("sound/gloamreach.fev"), nullptr);
    const ResourceHandle bank = game.GetSoundBankManager().Load("sound/gloamreach.fev", true, false);
    ASSERT_NE(bank, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(game.GetSoundBankManager().GetResource(bank)->project, nullptr);
    game.GetSoundBankManager().Release(bank);
    EXPECT_FALSE(log.Contains("ERROR LOADING"));
    EXPECT_FALSE(log.Contains("FMOD"));

    GetCommandLineOptions().nosound = true;
    cGame silent;
    EXPECT_EQ(silent.GetSoundSystem(), nullptr);
}

TEST_F(GameLifecycleTest, CommandThreeWithoutAnAnimationManagerMakesNoBuffers) {
    TracingGame game(trace);
    GameRenderer renderer;
    RenderThreadArgs args;
    args.command = kRenderCommandRendererInitialize;
    args.game = &game;
    args.renderer = &renderer;
    args.animManager = nullptr;
    ExecuteRenderCommand(args);
    EXPECT_FALSE(args.result);
    EXPECT_TRUE(log.Contains("Renderer initialize: Okay"));
    EXPECT_TRUE(log.Contains("AnimManager initialize: Failed"));
    EXPECT_FALSE(log.Contains("Buffers initialize"));
    EXPECT_TRUE(log.Contains("GameSpecific initialize: Failed"));
    EXPECT_EQ(game.trace, "");
}

TEST_F(GameLifecycleTest, AFrameEmptiesTheDebugLayersAndTheSnapshotsItDrew) {
    for (bool debugRender : {false, true}) {
        SCOPED_TRACE(debugRender ? "debug drawing" : "no debug drawing");
        cGame game(std::make_unique<GameRenderer>(), cGame::WindowMaker());
        game.SetDebugRenderEnabled(debugRender);
        GameRenderer& renderer = *game.GetRenderer();
        RenderThreadArgs args;
        args.command = kRenderCommandFrame;
        args.game = &game;
        for (int frame = 0; frame < 2; ++frame) {
            renderer.AddDebugText(RenderService::kScreenDebugLayer, "label", 0.0f, 0.0f, 0.0f, 16.0f, 1, 1);
            ExecuteRenderCommand(args);
            EXPECT_TRUE(renderer.GetDebugRenderer(RenderService::kScreenDebugLayer)->GetStrings().empty());
            EXPECT_TRUE(game.GetRenderFrameData()->mScreenDebugLayer.strings.empty());
        }
    }
}

// Takes the web requests (nothing is sent) and notes at each cancellation whether the game's
// shard manager was still there.
class CancelWatch : public HttpClient2 {
public:
    CancelWatch() { GetHttpClient().InstallClient2(this); }
    ~CancelWatch() override { GetHttpClient().InstallClient2(nullptr); }
    uint32_t Queue(const HttpRequest&) override { return ++queued; }
    void Update() override {}
    void Restart() override {}
    bool Cancel(uint32_t) override {
        shardManagerAtCancel.push_back(GetShardManager() != nullptr);
        return true;
    }

    uint32_t queued = 0;
    std::vector<bool> shardManagerAtCancel;
};

// The item drops and the inventory go before the network manager and its shard manager, in the
// reverse of their making: their requests still in flight are cancelled while it is there.
TEST_F(GameLifecycleTest, TheItemDropsAndTheInventoryGoBeforeTheShardManager) {
    CancelWatch requests;
    {
        cGame game;
        ItemDropManager::Get()->SendItemDropHeartbeat(ItemDropManager::kHeartbeatSeconds);
        GetInventoryManager()->ValidateItems("OU_1", {5}, [](const WebAnswer&, const std::string&) {});
        ASSERT_EQ(requests.queued, 2u);
    }
    EXPECT_EQ(requests.shardManagerAtCancel, (std::vector<bool>{true, true}));
}

TEST_F(GameLifecycleTest, DestructionUnloadsThePrefabsWhileTheirManagersStillExist) {
    WriteData("tuning/values.txt", "speed = 4");
    {
        cGame game;
        PrefabManager& prefabs = *game.GetPrefabManager();
        Prefab* prefab = prefabs.RegisterNewPrefab("hero");
        prefab->AddAsset("FILE", "tuning/values.txt", 0.0f);
        prefabs.LoadPrefab("hero");
        prefabs.LoadPrefab("hero");  // two loads: destruction drops both
        const ResourceHandle handle = prefab->GetAssets()[0].handle;
        ASSERT_NE(handle, INVALID_RESOURCE_HANDLE);
        const TextFile* file = game.GetTextFileManager().GetResource(handle);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file->GetText(), "speed = 4");
    }
    EXPECT_FALSE(log.Contains("ORPHANED"));
}

}  // namespace
