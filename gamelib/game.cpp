// The game object's life: construction and destruction in their fixed order, and the three
// start-up steps. The frame's steps are in game_update.cpp, the dedicated server's in
// game_server.cpp.
#include "gamelib/game.h"

#include <cstdlib>

#include "animlib/animmanager.h"
#include "animlib/atlasmanagersource.h"
#include "animlib/vfxemitterpool.h"
#include "gamelib/broadcaststream.h"
#include "gamelib/framescratch.h"
#include "gamelib/motdimageloader.h"
#include "gamelib/prefabmanager.h"
#include "gamelib/renderjobthread.h"
#include "gamelib/storeutilsanswers.h"
#include "gamelib/windowsystemwatch.h"
#include "mathlib/noise.h"
#include "mathlib/vector.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/manager/networkmanager.h"
#include "platform/store/gameserver.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/graphicssurvey.h"
#include "renderlib/windowmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "soundlib/soundsystem.h"
#include "systemlib/assert.h"
#include "systemlib/filesystem/memoryfilesystem.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/servermodworkshop.h"

namespace {

constexpr char kDroskMountSpec[] = "DEV=DROSK";
constexpr char kSoundFolder[] = "sound/";

}  // namespace

cGame::cGame() : cGame(nullptr, nullptr) {}

cGame::cGame(std::unique_ptr<GameRenderer> renderer, const WindowMaker& makeWindow)
    : mExit([](int code) { std::exit(code); }) {
    mEventDispatcher = &mGameEvents;
    CreateEnvelopes();
    mSecondEventDispatcher = &mSystemEvents;
    // The dedicated server's sound system is never initialised: it has no event system, so its
    // emitters only record their sounds for the clients.
    if (!GetCommandLineOptions().nosound) mOwnedSoundSystem = std::make_unique<SoundSystem>();
    mOwnedRenderer = std::move(renderer);
    mVFXEmitterPool = std::make_unique<VFXEmitterPool>();
    // The window keeps the renderer's window size and raises its events on the system events.
    if (makeWindow) mOwnedWindow = makeWindow(mOwnedRenderer.get(), &mSystemEvents);
    mOwnedAnimManager = std::make_unique<AnimManager>(mOwnedRenderer.get());
    mTextFileManager = std::make_unique<TextFileManager>();
    mAtlasManager = std::make_unique<AtlasManager>(mOwnedRenderer.get());
    mAtlasSource = std::make_unique<AtlasManagerSource>(*mAtlasManager);
    mOwnedAnimManager->SetAtlasSource(mAtlasSource.get());
    mSoundBankManager = std::make_unique<SoundBankManager>(mOwnedSoundSystem.get());
    mOwnedPrefabManager = std::make_unique<PrefabManager>();
    mSoundSystem = mOwnedSoundSystem.get();
    mRenderer = mOwnedRenderer.get();
    mWindowManager = mOwnedWindow.get();
    mAnimManager = mOwnedAnimManager.get();
    mPrefabManager = mOwnedPrefabManager.get();
    if (mRenderer) mRenderer->SetAtlasManager(mAtlasManager.get());

    mSystemEvents.AddListener(this, kSystemEventWindowResized);
    mSystemEvents.AddListener(this, kSystemEventQuitRequest);
    mStorage = std::make_unique<PersistentStorage>();

    mOwnedNetworkManager = std::make_unique<cNetworkManager>();
    mNetworkManager = mOwnedNetworkManager.get();
    mOwnedNetworkManager->SetGame(this);
    // The first game object's manager is the process's (TheNet and the online services reach it);
    // a test's second game in the same process keeps its own.
    if (!cNetworkManager::Get()) cNetworkManager::SetInstance(mOwnedNetworkManager.get());
    if (!GetAccountClient().GetEventDispatcher()) GetAccountClient().SetEventDispatcher(&mSystemEvents);
    InstallAccountService(&GetAccountClient());
    mBroadcastStream = std::make_unique<BroadcastStream>(&mSystemEvents);
    InstallShardManager(&mOwnedNetworkManager->GetShardManager());
    mInventoryManager = std::make_unique<cInventoryManager>();
    InstallInventoryManager(mInventoryManager.get());
    mItemDropManager = std::make_unique<ItemDropManager>();
    InstallMOTDService(&GetMOTDImageLoader());
    InstallStoreUtilsService(&GetStoreUtilsAnswers());
    // The first game's atlases, like its network manager.
    if (!GetMOTDImageLoader().GetAtlasManager()) GetMOTDImageLoader().SetAtlasManager(mAtlasManager.get());

    LoadNetbookSetting();
    if (IsDedicatedServer()) {
        mServerWorkshop =
            std::make_unique<ModWorkshopFacade>(std::make_unique<ServerModWorkshop>(StoreGameServer::Process()));
        SetModWorkshop(mServerWorkshop.get());
    }
    CreateFrameScratchArena();
    MountDroskFileSystem();
    InstallPrefabResources();
}

void cGame::CreateEnvelopes() {
    mEnvelopes = std::make_unique<IndexManager<EnvelopeBase>>(kEnvelopeSlots);
    auto* colour = new Envelope<PackedColour>(1);
    colour->AddPoint(0.0f, PackedColour::FromUInt32(0xFFFFFFFFu));
    mDefaultColourEnvelope = mEnvelopes->Add({kDefaultColourEnvelope, nullptr}, colour);
    auto* scale = new Envelope<Vector2>(1);
    scale->AddPoint(0.0f, Vector2(1.0f, 1.0f));
    mDefaultVector2Envelope = mEnvelopes->Add({kDefaultVector2Envelope, nullptr}, scale);
}

void cGame::MountDroskFileSystem() {
    auto drosk = std::make_unique<MemoryFileSystem>();
    mDroskFileSystem = drosk.get();
    // Mounted, the file layer owns it; without a file layer (tools, tests) the game keeps it.
    if (OrvuFile::Mount(drosk.get(), kDroskMountSpec, true)) {
        mMountedDrosk = drosk.release();
    } else {
        mUnmountedDrosk = std::move(drosk);
    }
}

// The prefab kinds the game's own managers serve; the renderer's (textures, effects, fonts) join
// once the renderer has made them (InitializeOffMainThread).
void cGame::InstallPrefabResources() {
    PrefabResources& resources = mOwnedPrefabManager->Resources();
    resources.anim = mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<AnimManager>>(*mOwnedAnimManager));
    resources.soundBank =
        mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<SoundBankManager>>(*mSoundBankManager));
    resources.textFile =
        mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<TextFileManager>>(*mTextFileManager));
    resources.atlas = mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<AtlasManager>>(*mAtlasManager));
}

cGame::~cGame() {
    // The render thread may still be sending a resize: no event may reach a game half gone.
    StopListening();
    // What the window wrote since the last update reaches the settings before they are saved.
    if (mOwnedWindow) mOwnedWindow->ApplySettings();
    // Objects the game was pointed at (tests) are their owners' to take down, and may be gone.
    mRenderer = mOwnedRenderer.get();
    mWindowManager = mOwnedWindow.get();
    mSoundSystem = mOwnedSoundSystem.get();
    mAnimManager = mOwnedAnimManager.get();
    mPrefabManager = mOwnedPrefabManager.get();
    mInputManager = mOwnedInputManager.get();
    mNetworkManager = mOwnedNetworkManager.get();
    mEnvelopes->Release(mDefaultColourEnvelope);
    mEnvelopes->Release(mDefaultVector2Envelope);
    ReleaseRenderBuffers();
    if (mOwnedNetworkManager) mOwnedNetworkManager->ShutdownNetwork(false);
    // The simulation and the scene roots go on the render thread, where their render resources
    // live (command 8). Frames and updates have stopped: the command waits for no frame.
    RenderThreadArgs shutdown;
    shutdown.command = kRenderCommandRendererShutdown;
    shutdown.game = this;
    shutdown.renderer = mRenderer;
    PostRenderCommand(shutdown);
    StopInputManager();
    mHeadlessWindow.reset();
    // After the simulation, whose scripts may still ask it for mod versions.
    mServerWorkshop.reset();

    // The reverse of their making: the item drops, the inventory, then the network manager with
    // its shard manager.
    mItemDropManager.reset();
    if (GetInventoryManager() == mInventoryManager.get()) InstallInventoryManager(nullptr);
    mInventoryManager.reset();
    if (GetShardManager() == &mOwnedNetworkManager->GetShardManager()) InstallShardManager(nullptr);
    mOwnedNetworkManager.reset();
    mNetworkManager = nullptr;
    if (GetAccountClient().GetEventDispatcher() == &mSystemEvents) GetAccountClient().SetEventDispatcher(nullptr);

    mOwnedPrefabManager->UnloadAllPrefabs();
    mOwnedPrefabManager.reset();
    mPrefabManager = nullptr;
    mBroadcastStream.reset();
    mSoundBankManager.reset();
    if (mOwnedRenderer) mOwnedRenderer->SetAtlasManager(nullptr);
    if (GetMOTDImageLoader().GetAtlasManager() == mAtlasManager.get()) {
        GetMOTDImageLoader().Clear();
        GetMOTDImageLoader().SetAtlasManager(nullptr);
    }
    mOwnedAnimManager->SetAtlasSource(nullptr);
    mAtlasSource.reset();
    mAtlasManager.reset();
    mTextFileManager.reset();
    mOwnedAnimManager.reset();
    mAnimManager = nullptr;
    mEnvelopes.reset();
    mVFXEmitterPool.reset();
    DestroyRenderer();
    mOwnedSoundSystem.reset();
    mSoundSystem = nullptr;
    mStorage.reset();
    {
        // Its connection to the display closes here, with a last round trip to the display.
        const WindowSystemWatch::Step release(WindowSystemWatch::kWindowRelease);
        mOwnedWindow.reset();
    }
    mWindowManager = nullptr;
    // A later game's files must not be shadowed by this one's: its mount stays (the file layer
    // owns it) but is no longer searched.
    if (mMountedDrosk) OrvuFile::SetFileSystemEnabled(mMountedDrosk, false);
    mDroskFileSystem = nullptr;
    if (mOwnsPerlinNoise) {
        delete GetPerlinNoise();
        SetPerlinNoise(nullptr);
    }
    mSystemService = nullptr;
    mGameService = nullptr;
}

// Everything graphic ends on the render thread, where the context is current: the device
// finishes its work (command 10), the resource managers go (11) and the window lets go of its
// context (12). Then the renderer itself goes; the window object goes later, in the game's order.
void cGame::DestroyRenderer() {
    if (mOwnedRenderer) {
        for (int32_t command : {kRenderCommandDeviceFinish, kRenderCommandDeviceTeardown}) {
            RenderThreadArgs args;
            args.command = command;
            args.device = mOwnedRenderer.get();
            args.game = this;
            PostRenderCommand(args);
        }
    }
    // Passes on a renderer the game does not own (tests) go here.
    DestroyFramePasses();
    if (mOwnedWindow) {
        RenderThreadArgs window;
        window.command = kRenderCommandWindowShutdown;
        window.windowManager = mOwnedWindow.get();
        PostRenderCommand(window);
    }
    mOwnedRenderer.reset();
    mRenderer = nullptr;
}

void cGame::SetAnimManager(AnimManager* anims) { mAnimManager = anims ? anims : mOwnedAnimManager.get(); }

void cGame::SetPrefabManager(PrefabManager* prefabs) { mPrefabManager = prefabs ? prefabs : mOwnedPrefabManager.get(); }

void cGame::SetEventDispatchers(cEventDispatcher* main, cEventDispatcher* second) {
    if (mSecondEventDispatcher) mSecondEventDispatcher->RemoveListener(this);
    mEventDispatcher = main;
    mSecondEventDispatcher = second;
    if (second) {
        second->AddListener(this, kSystemEventWindowResized);
        second->AddListener(this, kSystemEventQuitRequest);
    }
}

float cGame::GetWindowWidth() const {
    return mWindowWidth > 0.0f || !mWindowManager ? mWindowWidth : static_cast<float>(mWindowManager->GetClientWidth());
}

float cGame::GetWindowHeight() const {
    return mWindowHeight > 0.0f || !mWindowManager ? mWindowHeight
                                                   : static_cast<float>(mWindowManager->GetClientHeight());
}

bool cGame::InitializeOnMainThread(int soundOption) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cGame::InitializeOnMainThread");
    if (!GetPerlinNoise()) {
        SetPerlinNoise(new PerlinNoise);
        mOwnsPerlinNoise = true;
    }
    // The dedicated server's window only sizes the renderer; it reads no input and plays no sound.
    const bool server = IsDedicatedServer();
    bool windowUp = false;
    if (mWindowManager) {
        RenderThreadArgs args;
        args.command = kRenderCommandWindowInitialize;
        args.windowManager = mWindowManager;
        PostRenderCommand(args);
        windowUp = args.result;
    }
    if (!server) {
        // Input reads the window itself (the window of a process without a display is one too);
        // a game without any window reads a null one.
        GameWindow* window = mWindowManager;
        if (!window) {
            mHeadlessWindow = std::make_unique<NullWindow>(0, 0);
            window = mHeadlessWindow.get();
        }
        StartInputManager(window);
        if (!windowUp) return false;
    }
    if (mRenderer) {
        RenderThreadArgs args;
        args.command = kRenderCommandRendererMainThreadInitialize;
        args.windowManager = mWindowManager;
        args.renderer = mRenderer;
        args.result = true;
        PostRenderCommand(args);
        if (!args.result) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Renderer::InitializeOnMainThread failed");
            return false;
        }
    }
    // The game runs on without working sound.
    if (!server && mSoundSystem && !mSoundSystem->Initialize(kSoundFolder, soundOption))
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SoundSystem::Initialize failed");
    return true;
}

bool cGame::InitializeOffMainThread() {
    RenderThreadArgs args;
    args.command = kRenderCommandRendererInitialize;
    args.game = this;
    args.renderer = mRenderer;
    args.animManager = mAnimManager;
    args.systemEvents = mSecondEventDispatcher;
    PostRenderCommand(args);
    // The renderer's managers exist now: prefabs load their textures, effects and fonts there.
    if (args.result && mRenderer) {
        PrefabResources& resources = mOwnedPrefabManager->Resources();
        if (TextureManager* textures = mRenderer->GetTextureManager())
            resources.texture = mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<TextureManager>>(*textures));
        if (EffectManager* effects = mRenderer->GetEffectManager())
            resources.effect = mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<EffectManager>>(*effects));
        resources.font =
            mOwnedPrefabManager->Adopt(std::make_unique<PrefabAssetsOf<FontManager>>(mRenderer->GetFontManager()));
    }
    // The device and the window know the graphics adapter now.
    if (args.result) mHardwareSurvey = CompleteGraphicsSurvey(mHardwareSurvey, mRenderer, mWindowManager);
    return args.result;
}

bool cGame::StartPlaying() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cGame::StartPlaying");
    mRunState = RUN_STATE_RUNNING;
    mClearColour = kDefaultClearColour;
    mScene.reset(CreateScene());
    mSimulation.reset(CreateSimulation());
    if (mSimulation) mSimulation->SetScene(mScene.get());
    // The game's own network manager calls the scripts of this simulation (joins, leaves, remote
    // calls) from the scripts' start on; one handed in from outside keeps what its owner set.
    if (mNetworkManager == mOwnedNetworkManager.get()) mOwnedNetworkManager->SetSimulation(mSimulation.get());
    RenderThreadArgs args;
    args.command = kRenderCommandSimulationReset;
    args.simulation = mSimulation.get();
    PostRenderCommand(args);
    if (!args.result) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed mSimulation->Reset()");
        return false;
    }
    if (!OnStartPlaying()) return false;
    // The scripts' once-per-process set-up (RUN_GLOBAL_INIT) ran; later starts skip it.
    SetFirstStart(false);
    return true;
}

bool cGame::ShutdownRenderer() {
    DropSimulation();
    mScene.reset();
    if (mRenderer) mRenderer->ReleaseAll();
    mClearColour = kDefaultClearColour;
    return true;
}

void cGame::DropSimulation() {
    if (mOwnedNetworkManager && mOwnedNetworkManager->GetSimulation() == mSimulation.get())
        mOwnedNetworkManager->SetSimulation(nullptr);
    // Its teardown waits for its world generation, which may run long, not on the window system.
    const WindowSystemWatch::Elsewhere teardown;
    mSimulation.reset();
}

void cGame::ReleaseRenderBuffers() {
    RenderThreadArgs args;
    args.command = kRenderCommandReleaseGameTargets;
    args.renderer = mRenderer;
    args.targetHandles = mRenderTargetHandles;
    PostRenderCommand(args);
}

void cGame::ResetFrameScratch() {
    if (FrameScratchArena* arena = GetFrameScratchArena()) arena->Reset();
}

// A service the game holds, or the shell's default while it holds none.
NetworkService& cGame::GetNetworkService() {
    return mNetworkManager ? *mNetworkManager : GameShell::GetNetworkService();
}
RenderService& cGame::GetRenderService() { return mRenderer ? *mRenderer : GameShell::GetRenderService(); }
WindowService& cGame::GetWindowService() { return mWindowManager ? *mWindowManager : GameShell::GetWindowService(); }
SoundService& cGame::GetSoundService() { return mSoundSystem ? *mSoundSystem : GameShell::GetSoundService(); }
AnimationService& cGame::GetAnimationService() {
    return mAnimManager ? *mAnimManager : GameShell::GetAnimationService();
}
VFXService& cGame::GetVFXService() { return mVFXEmitterPool ? *mVFXEmitterPool : GameShell::GetVFXService(); }
PrefabService& cGame::GetPrefabService() { return mPrefabManager ? *mPrefabManager : GameShell::GetPrefabService(); }
