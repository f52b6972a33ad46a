#pragma once
// The scripts' TheSystemService (script class "SystemService"): what the platform's system
// software offers around saving and the running game: whether save storage is available, enabled
// and set aside, autosave, the last storage operation and its status, window focus, the display
// safe area, stalling, a cache of saved files that tracks which still have to be written, bug
// reports and the local dedicated servers.
//
// Storage requests and system events go to and come from the platform system service
// (game/platformsystemservice.h); this platform has none, so there its requests are not performed,
// their completions never arrive and only the local state acts. The application makes the object
// at start-up and hands it to the game object; each game simulation binds it to its script state,
// registers its global and runs its update once per post-update. Everything runs on the thread of
// the scripts.
#include <cstdint>
#include <memory>
#include <string_view>

#include "game/platformsystemservice.h"
#include "game/systemstoragecache.h"

struct lua_State;
class Simulation;

class GloamreachSystemService {
public:
    // Operation codes of the last operation.
    enum Operation : int32_t { kOpStorage = 0, kOpLoad = 1, kOpSave = 2, kOpErase = 3, kOpNone = 4 };
    static constexpr int32_t kStatusNone = 7;
    static constexpr int kNoRef = -2;
    // The completion handlers, in their order.
    enum Handler : int {
        kStoragePrepared,
        kStorageOverwritten,
        kFileLoaded,
        kFileSaved,
        kFileErased,
        kPlainCompletion,
        kCacheFlushSaved,
        kHandlerCount
    };

    // Asks the platform for its system service, with OnSystemEvent as the event handler.
    GloamreachSystemService();
    virtual ~GloamreachSystemService();
    GloamreachSystemService(const GloamreachSystemService&) = delete;
    GloamreachSystemService& operator=(const GloamreachSystemService&) = delete;

    // The simulation must have its script state (both reported otherwise); its "OnSaveLoadError"
    // and "SetPauseFromCode" are referenced when they are functions.
    void SetSimulation(Simulation* sim);
    // The references become "none" (not released: the state goes with the simulation).
    void ClearSimulation();
    Simulation* GetSimulation() const { return mSimulation; }
    // The platform service's update, when there is one.
    void Update();
    // Kind 2: focus (value 1 gained), which pauses or resumes through "SetPauseFromCode"; kind 1 is
    // ignored; others are logged.
    void OnSystemEvent(int32_t kind, int32_t value);

    // --- What the script methods do ---
    void PrepareStorage(lua_State* L, bool overwrite);
    // Writes the last unwritten cache item through the platform, or, when every item is written,
    // answers a pending OverwriteStorage callback with true.
    void FlushCache();
    // Kind 2 flushes the cache; kind 3 erases the named file from the client save folder.
    void RetryOperation(int32_t kind, const char* name);
    void SetStalling(bool stalling);
    void ClearLastOperation();

    bool IsStorageAvailable() const { return mStorageAvailable; }
    bool IsStorageEnabled() const { return mStorageEnabled; }
    void EnableStorage(bool on) { mStorageEnabled = on; }
    bool IsAutosaveEnabled() const { return mAutosaveEnabled; }
    void EnableAutosave(bool on) { mAutosaveEnabled = on; }
    bool HasFocus() const { return mHasFocus; }
    int32_t GetLastOperation() const { return mLastOperation; }
    int32_t GetLastStatus() const { return mLastStatus; }
    SystemStorageCache& GetStorageCache() { return *mStorageCache; }
    // For a platform service that builds file requests: the handler of that kind.
    const SystemServiceHandler& GetHandler(Handler handler) const { return mHandlers[handler]; }
    PlatformSystemService* GetPlatformService() const { return mPlatform.get(); }

    // The class "SystemService" (no constructor) and the global "TheSystemService" holding this
    // service (gloamreachsystemservice_lua.cpp).
    void RegisterLua(lua_State* L);

private:
    template <void (GloamreachSystemService::*Member)(SystemServiceCompletion&)>
    static void Dispatch(void* context, SystemServiceCompletion& completion) {
        (static_cast<GloamreachSystemService*>(context)->*Member)(completion);
    }
    void OnStoragePrepared(SystemServiceCompletion& completion);
    void OnStorageOverwritten(SystemServiceCompletion& completion);
    void OnFileLoaded(SystemServiceCompletion& completion);
    void OnFileSaved(SystemServiceCompletion& completion);
    void OnFileErased(SystemServiceCompletion& completion);
    void OnPlainCompletion(SystemServiceCompletion& completion);
    void OnCacheFlushSaved(SystemServiceCompletion& completion);

    void RecordOperation(int32_t operation, int32_t status);
    // The request's own callback, then the request's copy is freed.
    void CallUserCallback(SystemServiceCompletion& completion);
    // "OnSaveLoadError"(operation, name, status); reported when the scripts have none.
    void CallSaveLoadError(int32_t operation, const char* name, int32_t status, bool required);
    // Releases the pending callback's reference and calls it with the flag.
    void AnswerPending(int& ref, bool value);
    void ReleaseRef(int& ref);
    int TakeGlobalRef(const char* name);

    Simulation* mSimulation = nullptr;
    lua_State* mLuaState = nullptr;
    std::unique_ptr<SystemStorageCache> mStorageCache;
    PlayerId mPlayer;
    bool mStorageAvailable = false;
    bool mStorageEnabled = true;
    bool mAutosaveEnabled = true;
    bool mHasFocus = true;
    int32_t mLastOperation = kOpNone;
    int32_t mLastStatus = kStatusNone;
    SystemServiceHandler mHandlers[kHandlerCount];
    int mPrepareRef = kNoRef;
    int mOverwriteRef = kNoRef;
    int mSaveLoadErrorRef = kNoRef;
    int mSetPauseRef = kNoRef;
    std::unique_ptr<PlatformSystemService> mPlatform;
};
