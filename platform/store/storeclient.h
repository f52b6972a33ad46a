#pragma once
// The store client as the program sees it at start-up and every frame: whether it runs, the
// application's build id and beta branch, the user's statistics, the China launcher's text filter
// and the callbacks it runs on the main thread (playtime reports of the China launcher and the
// dismissal of the floating on-screen keyboard). The local stand-in reads all of it from the
// store's settings (storeworld.h); tests post the callbacks' reports themselves.
//
// Without a settings file the process has no store: the client starts "offline", with no build
// id, no beta and nothing to report. A settings file that is named but cannot be read is a store
// client that is not running, and Init fails.
//
// The store client runs for the user its settings name ([STORE] user): Init signs that user in
// (a StoreUserSession the program installs as its store user) and Shutdown signs it out. Settings
// that name a user the store does not know are a store client nobody could sign in to: Init fails.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StoreUserSession;
class StoreWorld;

// What the store reports about the user's playtime under the China launcher's regulations.
struct StoreDurationControl {
    int32_t result = 1;
    uint32_t appId = 0;
    bool applicable = false;
    int32_t secondsLast5h = 0;
    int32_t progress = 0;
    // 1: the hourly notice.
    int32_t notification = 0;
    int32_t secondsToday = 0;
    int32_t secondsRemaining = 0;
};

// The store's answer to the user's authorization of a micro-transaction (callback 152).
struct StoreMicroTxnAuthorization {
    uint32_t appId = 0;
    uint64_t orderId = 0;
    bool authorized = false;
};

class StoreClient {
public:
    using WarningHook = std::function<void(int severity, const char* text)>;
    using DurationControlCallback = std::function<void(const StoreDurationControl&)>;
    using KeyboardDismissedCallback = std::function<void()>;
    // Null when the store delivered the callback without its data.
    using MicroTxnAuthorizationCallback = std::function<void(const StoreMicroTxnAuthorization*)>;

    // world: the store's settings (null: none named); settingsUnreadable: named but unreadable.
    StoreClient(StoreWorld* world, bool settingsUnreadable);
    ~StoreClient();

    // The process's client, on whatever StoreWorld::Process() is when asked.
    static StoreClient& Process();

    // The settings the client answers from; null without any.
    StoreWorld* GetWorld() const;

    bool Init();
    void Shutdown();
    bool IsRunning() const { return mRunning; }
    // The user signed in while the client runs; null when the settings name nobody.
    StoreUserSession* GetSignedInUser() const { return mUser.get(); }

    int32_t GetAppBuildId() const;
    std::string GetCurrentBetaName() const;
    bool IsChinaLauncher() const;
    bool InitFilterText(uint32_t options);

    void SetWarningMessageHook(WarningHook hook);
    // The store client's own warnings, sent to the hook.
    void Warn(int severity, const char* text);

    // The user-statistics interface exists while the client runs.
    bool HasUserStats() const { return mRunning; }
    bool RequestCurrentStats();
    void SetStat(const std::string& name, int32_t value);
    bool GetStat(const std::string& name, int32_t& value) const;
    bool StoreStats();
    // How many times the statistics were stored.
    int StoredStatsCount() const { return mStoredStats; }

    // One callback of each kind; registering again replaces it, an empty one unregisters.
    void RegisterDurationControl(DurationControlCallback callback);
    void RegisterKeyboardDismissed(KeyboardDismissedCallback callback);
    // The authorization answers have one listener at a time: registering answers the listener's
    // mark (0 for an empty callback), and an unregistration with a mark that is no longer the
    // listener's leaves the later listener in place.
    uint64_t RegisterMicroTxnAuthorization(MicroTxnAuthorizationCallback callback);
    void UnregisterMicroTxnAuthorization(uint64_t mark);
    bool IsMicroTxnAuthorizationRegistered() const { return static_cast<bool>(mMicroTxnAuthorization); }
    // Reports the store will deliver at the next RunCallbacks (any thread).
    void PostDurationControl(const StoreDurationControl& report);
    void PostKeyboardDismissed();
    // The user authorized or declined the order (the local store's purchases are all decided by
    // the caller, a test or a tool).
    void PostMicroTxnAuthorization(const StoreMicroTxnAuthorization& answer);
    // Main thread: delivers the posted reports to the registered callbacks.
    void RunCallbacks();

private:
    StoreClient();

    StoreWorld* mWorld;
    bool mUnreadable;
    bool mFollowsProcess = false;
    bool mRunning = false;
    std::unique_ptr<StoreUserSession> mUser;
    WarningHook mWarningHook;
    std::map<std::string, int32_t> mStats;
    int mStoredStats = 0;
    DurationControlCallback mDurationControl;
    KeyboardDismissedCallback mKeyboardDismissed;
    MicroTxnAuthorizationCallback mMicroTxnAuthorization;
    uint64_t mMicroTxnMark = 0;
    uint64_t mNextMicroTxnMark = 1;
    std::mutex mPostedLock;
    std::vector<StoreDurationControl> mPostedDurationControl;
    int mPostedKeyboardDismissals = 0;
    std::vector<StoreMicroTxnAuthorization> mPostedAuthorizations;
};
