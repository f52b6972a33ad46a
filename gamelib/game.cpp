#include "gamelib/game.h"

#include <cstdlib>
#include <cstring>
#include <lua.hpp>

#include "animlib/animmanager.h"
#include "animlib/vfxemitterpool.h"
#include "gamelib/broadcaststream.h"
#include "gamelib/droskloader.h"
#include "gamelib/motdimageloader.h"
#include "gamelib/prefabmanager.h"
#include "gamelib/renderjobthread.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/networkmanager.h"
#include "platform/store/gameserver.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/luaruntime.h"
#include "simlib/processsettings.h"
#include "simlib/simulation.h"
#include "simlib/simulationlock.h"
#include "soundlib/soundsystem.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/mutex.h"
#include "systemlib/processflavour.h"
#include "systemlib/servermodworkshop.h"
#include "transport/gettime.h"
#include "util/event.h"
#include "util/profiler.h"

namespace {

void DispatchGameEvent(cEventDispatcher* dispatcher, int32_t id, const char* text) {
    if (!dispatcher) return;
    cEvent event;
    event.type = id;
    if (text) event.mText = text;
    dispatcher->Dispatch(event);
}

}  // namespace

bool cGame::InitializeOnMainThread(int soundOption) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cGame::InitializeOnMainThread");
    bool windowUp = false;
    if (mWindowManager) {
        RenderThreadArgs args;
        args.command = kRenderCommandWindowInitialize;
        args.windowManager = mWindowManager;
        PostRenderCommand(args);
        windowUp = args.result;
    }
    if (!windowUp) return false;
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
    // A game without sound still plays.
    if (mSoundSystem && !mSoundSystem->Initialize("sound/", soundOption))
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
    return args.result;
}

bool cGame::StartPlaying() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cGame::StartPlaying");
    mRunState = RUN_STATE_RUNNING;
    mSimulation.reset(CreateSimulation());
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
    return OnStartPlaying();
}

int32_t cGame::Update(float dt) {
    const bool dedicated = IsDedicatedServer();
    if (dedicated) {
        UpdatePauseState();
        if (mSimPaused) {
            if (mCloudServer.cloudServer) UpdateCloudServerIdle(dt);
            dt = 0.0f;
        }
        if (mIdleExitRequested) return 2;
    }
    ProfileScope zone("Update", __FILE__, __LINE__);
    if (mResetRequested) return 1;
    const bool quit = IsQuitRequested() || mCloudShutdownRequested;
    if (!mSimulation) {
        if (!quit) return 0;
        RequestShutdown();
        return 2;
    }
    if (mSimulation->IsQuitRequested() || quit) {
        RequestShutdown();
        return 2;
    }
    UpdateOnlineManagers(dt);
    mSimulation->ClearFirstPostUpdateOfFrame();
    const bool running = mSimulation->FrameUpdate(dt, false);
    if (dedicated && mCloudServer.cloudServer) SendServerStats(dt);
    UpdateServices();
    return running ? 0 : 2;
}

int32_t cGame::ResetGame() {
    RenderThreadArgs args;
    args.command = kRenderCommandRendererShutdown;
    args.game = this;
    args.renderer = mRenderer;
    args.frameSemaphore = &GetFrameSemaphore();
    args.runInline = GetRenderThread().IsRunInline();
    PostRenderCommand(args);
    const bool started = StartPlaying();
    mResetRequested = false;
    return started ? 0 : 2;
}

bool cGame::RequestShutdown() {
    std::lock_guard<Mutex> guard(GetSimulationLock());
    CallScriptGlobal("RequestShutdown", nullptr);
    return true;
}

void cGame::DisplayAntiAddictionNotification(const std::string& text) {
    if (!text.empty()) CallScriptGlobal("DisplayAntiAddictionNotification", &text);
}

void cGame::OnTextInput(const char* text) { DispatchGameEvent(mEventDispatcher, 2, text); }

void cGame::OnFloatingKeyboardDismissed() { DispatchGameEvent(mEventDispatcher, 7, nullptr); }

void cGame::SetEventDispatchers(cEventDispatcher* main, cEventDispatcher* second) {
    if (mSecondEventDispatcher) mSecondEventDispatcher->RemoveListener(this);
    mEventDispatcher = main;
    mSecondEventDispatcher = second;
    if (second) {
        second->AddListener(this, kSystemEventWindowResized);
        second->AddListener(this, kSystemEventQuitRequest);
    }
}

bool cGame::HandleEvent(const cEvent& event) {
    switch (event.type) {
        case kSystemEventWindowResized:
            CreateRenderBuffers();
            return true;
        case kSystemEventQuitRequest:
            RequestQuit();
            return true;
        default:
            return false;
    }
}

bool cGame::ShutdownRenderer() {
    DropSimulation();
    if (mRenderer) mRenderer->ReleaseAll();
    return true;
}

void cGame::ReleaseRenderBuffers() {
    RenderThreadArgs args;
    args.command = kRenderCommandReleaseGameTargets;
    args.renderer = mRenderer;
    args.targetHandles = mRenderTargetHandles;
    PostRenderCommand(args);
}

void cGame::RenderOneFrame() {
    FinishAsyncTextureLoads();
    RenderThreadArgs args;
    args.command = kRenderCommandDrawOnly;
    args.game = this;
    args.frameTime = 0.0f;
    PostDrawOnlyCommand(args);
}

bool cGame::PushScriptGlobal(const char* name) {
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (!L) return false;
    LuaGetGlobalRaw(L, name);
    if (!lua_isnil(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

void cGame::CallScriptGlobal(const char* name, const std::string* text) {
    if (!PushScriptGlobal(name)) return;
    if (text) lua_pushlstring(mSimulation->GetLuaState(), text->data(), text->size());
    mSimulation->CallLua(text ? 1 : 0, 0);
}

void cGame::DropSimulation() {
    if (mOwnedNetworkManager->GetSimulation() == mSimulation.get()) mOwnedNetworkManager->SetSimulation(nullptr);
    mSimulation.reset();
}

cGame::cGame()
    : mOwnedNetworkManager(std::make_unique<cNetworkManager>()),
      mInventoryManager(std::make_unique<cInventoryManager>()),
      mItemDropManager(std::make_unique<ItemDropManager>()),
      mBroadcastStream(std::make_unique<BroadcastStream>()),
      mExit([](int code) { std::exit(code); }) {
    mNetworkManager = mOwnedNetworkManager.get();
    mOwnedNetworkManager->SetGame(this);
    if (!GetCommandLineOptions().nosound && !IsDedicatedServer()) {
        mOwnedSoundSystem = std::make_unique<SoundSystem>();
        mSoundSystem = mOwnedSoundSystem.get();
    }
    mVFXEmitterPool = std::make_unique<VFXEmitterPool>();
    // The first game object's manager is the process's (TheNet and the online services reach it);
    // a test's second game in the same process keeps its own.
    if (!cNetworkManager::Get()) cNetworkManager::SetInstance(mOwnedNetworkManager.get());
    LoadNetbookSetting();
    if (IsDedicatedServer()) {
        mServerWorkshop = std::make_unique<ModWorkshopFacade>(
            std::make_unique<ServerModWorkshop>(StoreGameServer::Process()));
        SetModWorkshop(mServerWorkshop.get());
    }
    InstallAccountService(&GetAccountClient());
    InstallMOTDService(&GetMOTDImageLoader());
    InstallShardManager(&mOwnedNetworkManager->GetShardManager());
    InstallInventoryManager(mInventoryManager.get());
}

cGame::~cGame() {
    // The simulation goes first: it still unsubscribes from the game's dispatchers and may call the
    // managers below.
    DropSimulation();
    mServerWorkshop.reset();
    if (GetInventoryManager() == mInventoryManager.get()) InstallInventoryManager(nullptr);
    if (GetShardManager() == &mOwnedNetworkManager->GetShardManager()) InstallShardManager(nullptr);
}

void cGame::SetPaused(bool paused) {
    if (mRunState != RUN_STATE_RUNNING && mRunState != RUN_STATE_PAUSED) return;
    int32_t state = paused ? RUN_STATE_PAUSED : RUN_STATE_RUNNING;
    if (state == mRunState) return;
    mRunState = state;
    if (mEventDispatcher) {
        cEvent event;
        event.type = kEventPause;
        event.mValue = paused ? 1 : 0;
        mEventDispatcher->Dispatch(event);
    }
}

void cGame::SetNetbookMode(bool on) {
    mNetbookMode = on;
    mFrameTime = on ? 1.0f / 30.0f : 1.0f / 60.0f;
    mFrameRateTarget = on ? 30.0f : 60.0f;
}

void cGame::LoadNetbookSetting() {
    IniFileSet* settings = GetIniFileSet();
    // The dedicated server has no client settings: its game reads the cluster's.
    IniFile* ini = !settings ? nullptr : IsDedicatedServer() ? settings->GetClusterIni() : settings->GetClientIni();
    const char* value = ini ? ini->GetValue("MISC", "netbook_mode", "false") : "false";
    SetNetbookMode(value && std::strncmp(value, "true", 4) == 0);
    if (ini) ini->Delete("MISC", "legacy_client_hosting_popup");
}

void cGame::UpdateOnlineManagers(float dt) {
    if (mNetworkManager) mNetworkManager->SetNetworkTime(RakNet::GetTimeMS());
    GetAccountClient().Update(dt);
    mItemDropManager->Update(dt);
    if (mNetworkManager) mNetworkManager->Update(dt);
    if (cShardManager* shards = GetShardManager()) shards->Update(dt);
}

void cGame::UpdateServices() {
    if (mSoundSystem) {
        ProfileScope zone("mSoundSystem", __FILE__, __LINE__);
        mSoundSystem->Update();
    }
    mBroadcastStream->Update();
}

void cGame::SaveNetbookSetting() {
    IniFileSet* settings = GetIniFileSet();
    IniFile* client = settings ? settings->GetClientIni() : nullptr;
    if (!client) return;
    client->SetValue("MISC", "netbook_mode", mNetbookMode ? "true" : "false");
    settings->SaveAll();
}

void cGame::Print(const char* text) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "%s", text); }

void cGame::LoadBundleFile(const std::string& name, std::string_view key) {
    if (mDroskFileSystem) Drosk::LoadFile(*mDroskFileSystem, name, key);
}

bool cGame::LoadBundleStrings(const std::string& name, std::string_view key, std::string& text) {
    return Drosk::ReadStrings(name, key, text);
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
