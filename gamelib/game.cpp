#include "gamelib/game.h"

#include <cstring>

#include "animlib/animmanager.h"
#include "animlib/vfxemitterpool.h"
#include "gamelib/broadcaststream.h"
#include "gamelib/droskloader.h"
#include "gamelib/motdimageloader.h"
#include "gamelib/prefabmanager.h"
#include "networklib/accountclient.h"
#include "networklib/inventorymanager.h"
#include "networklib/itemdropmanager.h"
#include "networklib/networkmanager.h"
#include "networklib/shardmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "soundlib/soundsystem.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "transport/gettime.h"
#include "util/event.h"
#include "util/profiler.h"

cGame::cGame()
    : mOwnedNetworkManager(std::make_unique<cNetworkManager>()),
      mShardManager(std::make_unique<cShardManager>(*mOwnedNetworkManager)),
      mInventoryManager(std::make_unique<cInventoryManager>()),
      mItemDropManager(std::make_unique<ItemDropManager>()),
      mBroadcastStream(std::make_unique<BroadcastStream>()) {
    mNetworkManager = mOwnedNetworkManager.get();
    LoadNetbookSetting();
    InstallAccountService(&GetAccountClient());
    InstallMOTDService(&GetMOTDImageLoader());
    InstallShardManager(mShardManager.get());
    InstallInventoryManager(mInventoryManager.get());
}

cGame::~cGame() {
    if (GetInventoryManager() == mInventoryManager.get()) InstallInventoryManager(nullptr);
    if (GetShardManager() == mShardManager.get()) InstallShardManager(nullptr);
}

void cGame::SetPaused(bool paused) {
    if (mRunState != RUN_STATE_RUNNING && mRunState != RUN_STATE_PAUSED) return;
    int32_t state = paused ? RUN_STATE_PAUSED : RUN_STATE_RUNNING;
    if (state == mRunState) return;
    mRunState = state;
    if (mEventDispatcher) {
        cEvent event;
        event.mType = kEventPause;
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
    IniFile* client = settings ? settings->GetClientIni() : nullptr;
    const char* value = client ? client->GetValue("MISC", "netbook_mode", "false") : "false";
    SetNetbookMode(value && std::strncmp(value, "true", 4) == 0);
}

void cGame::UpdateOnlineManagers(float dt) {
    if (mNetworkManager) mNetworkManager->SetNetworkTime(RakNet::GetTimeMS());
    GetAccountClient().Update(dt);
    mItemDropManager->Update(dt);
    if (mNetworkManager) mNetworkManager->Update(dt);
    mShardManager->Update(dt);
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

Mutex& GetRenderStateMutex() {
    static Mutex mutex;
    return mutex;
}
