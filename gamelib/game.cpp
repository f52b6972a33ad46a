#include "gamelib/game.h"

#include "animlib/animmanager.h"
#include "animlib/vfxemitterpool.h"
#include "gamelib/droskloader.h"
#include "gamelib/motdimageloader.h"
#include "gamelib/prefabmanager.h"
#include "networklib/accountclient.h"
#include "networklib/inventorymanager.h"
#include "networklib/networkmanager.h"
#include "networklib/shardmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "soundlib/soundsystem.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "util/event.h"

cGame::cGame()
    : mOwnedNetworkManager(std::make_unique<cNetworkManager>()),
      mShardManager(std::make_unique<cShardManager>(*mOwnedNetworkManager)),
      mInventoryManager(std::make_unique<cInventoryManager>()) {
    mNetworkManager = mOwnedNetworkManager.get();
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
