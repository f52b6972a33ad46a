/*
 * Ties the client to the store: it starts and stops the store client, publishes the signed-in user
 * and the workshop to the rest of the process, and turns store reports into state the program can
 * poll. Initialize sets these up, Update pumps the callbacks of the store and the workshop, and
 * Shutdown withdraws what was published before closing the store. The callbacks registered in the
 * constructor only write fields; the Take methods hand a value over once and clear it.
 */
#include "gloamreach/distributionplatform.h"

#include <cstdio>

#include "gloamreach/crashhandler.h"
#include "platform/store/localugc.h"
#include "platform/store/storeclient.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "systemlib/logger.h"
#include "systemlib/messagebox.h"
#include "systemlib/storeplatform.h"

namespace {

// Whole hours by integer division, with the first two cases sharing a notice: 7199 seconds gives 1
// and "HOUR_1", 7200 gives 2 and "HOUR_2", and 21600 gives 6 and so "HOUR_X".
const char* PlaytimeNotice(int32_t secondsToday) {
    switch (secondsToday / 3600) {
        case 0:
        case 1: return "HOUR_1";
        case 2: return "HOUR_2";
        case 3: return "HOUR_3";
        case 4: return "HOUR_4";
        case 5: return "HOUR_5";
        default: return "HOUR_X";
    }
}

}  // namespace

ClientDistributionPlatformImp::ClientDistributionPlatformImp(StoreClient* store)
    : mStore(store ? *store : StoreClient::Process()) {
    // Both callbacks capture this, so they must not outlive the object; the destructor replaces
    // them with null.
    mStore.RegisterDurationControl([this](const StoreDurationControl& report) { OnDurationControl(report); });
    mStore.RegisterKeyboardDismissed([this] { mKeyboardDismissed = true; });
}

ClientDistributionPlatformImp::~ClientDistributionPlatformImp() {
    // Runs again harmlessly if the program has already shut down, since mStarted is false and the
    // workshop is gone by then.
    Shutdown();
    mStore.RegisterDurationControl(nullptr);
    mStore.RegisterKeyboardDismissed(nullptr);
}

int32_t ClientDistributionPlatformImp::Initialize(int, char**) {
    if (!mStore.Init()) {
        std::fputs("SteamAPI_Init() failed\n", stderr);
        ShowMessageBox("Steam must be running to play this game (SteamAPI_Init() failed).", "Fatal Error");
        return 1;
    }
    // Set before the steps that can still fail, so that after a failed stats request Shutdown
    // still closes the store client and withdraws the user.
    mStarted = true;
    // The user the store client runs for is the process's store user from now on: the storage
    // folders, the login, friends, party and cloud saves all answer for it.
    if (StoreUserSession* user = mStore.GetSignedInUser()) SetStoreUser(user);
    mStore.SetWarningMessageHook([](int, const char* text) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", text); });
    // The overlay's notification corner has no counterpart in the stand-in.
    if (mStore.HasUserStats() && !mStore.RequestCurrentStats()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Steam failed stats request.");
        return 1;
    }
    const StoreWorld* world = mStore.GetWorld();
    // A missing workshop is not an error: start-up goes on without one, and mWorkshop stays null,
    // which Update and Shutdown check for.
    if (!world || world->GetUGC().root.empty()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamUGC returned NULL, Workshop functionality disabled.");
    } else if (!mWorkshop) {
        // Created only once, so a second Initialize without a Shutdown between keeps the workshop
        // object that others may already point to.
        mWorkshop = std::make_unique<LocalStoreUGC>(world, world->GetUGC().root);
        SetStoreUGC(mWorkshop.get());
    }
    // The filter is initialised only under the China launcher, and its failure is logged without
    // failing start-up.
    if (mStore.IsChinaLauncher() && !mStore.InitFilterText(0))
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Filter text failed to initialize. Not supported for your language?");
    return 0;
}

void ClientDistributionPlatformImp::Update() {
    mStore.RunCallbacks();
    if (mWorkshop) mWorkshop->RunCallbacks();
}

int32_t ClientDistributionPlatformImp::Shutdown() {
    // The published pointer is cleared before the object is destroyed, or it would dangle. The
    // comparison leaves a workshop set by someone else in place.
    if (mWorkshop && GetStoreUGC() == mWorkshop.get()) SetStoreUGC(nullptr);
    mWorkshop.reset();
    if (mStarted) {
        // The user is withdrawn and the stats are stored while the store client is still running;
        // both have to come before its Shutdown.
        if (StoreUserSession* user = mStore.GetSignedInUser(); user && GetStoreUser() == user) SetStoreUser(nullptr);
        if (mStore.HasUserStats()) mStore.StoreStats();
        mStore.Shutdown();
        mStarted = false;
    }
    return 0;
}

int32_t ClientDistributionPlatformImp::GetAppBuildId() { return mStore.GetAppBuildId(); }

std::string ClientDistributionPlatformImp::GetBetaName() { return mStore.GetCurrentBetaName(); }

std::string ClientDistributionPlatformImp::TakePendingNotification() {
    std::string notice;
    // Swapping with an empty string clears the member in the same step, so each notice is returned
    // once and later calls get an empty string until a new one arrives.
    notice.swap(mPendingNotification);
    return notice;
}

void ClientDistributionPlatformImp::InitMinidumpHandler(Application* application, const char*) {
    InstallCrashHandler(application);
}

bool ClientDistributionPlatformImp::TakeFloatingKeyboardDismissed() {
    // Several dismissals between two calls count as one, because only a flag is kept.
    const bool dismissed = mKeyboardDismissed;
    mKeyboardDismissed = false;
    return dismissed;
}

void ClientDistributionPlatformImp::OnDurationControl(const StoreDurationControl& report) {
    // Reports outside the China launcher are dropped before they are logged or change any state.
    if (!mStore.IsChinaLauncher()) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ClientDistributionPlatformImp::OnDurationControl");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", std::string(77, '~').c_str());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "EResult: %d", report.result);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ASppID: %d", static_cast<int>(report.appId));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "is duration control applicable to user + game combination: %s",
        report.applicable ? "true" : "false");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "m_csecsLast5h: %d", report.secondsLast5h);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "EDurationControlProgress: %d", report.progress);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "EDurationControlNotification: %d", report.notification);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "playtime on current calendar day: %d", report.secondsToday);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "playtime remaining until the user hits a regulatory limit: %d",
        report.secondsRemaining);
    // There is a single slot, so a newer notice replaces one not yet taken, and the order of these
    // tests sets the priority. With notification 1, 7300 seconds today and 30 remaining, "HOUR_2"
    // is written first and then replaced by "EXIT_SOON".
    if (report.notification == 1) mPendingNotification = PlaytimeNotice(report.secondsToday);
    if (report.secondsRemaining < 60) mPendingNotification = "EXIT_SOON";
    // Zero also passed the test above, so the shutdown request comes together with the "EXIT_SOON"
    // notice.
    if (report.secondsRemaining == 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "requesting shutdown from Steam");
        mShutdownRequested = true;
    }
}
