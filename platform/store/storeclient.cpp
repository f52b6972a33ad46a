#include "platform/store/storeclient.h"

#include <utility>

#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"

StoreClient::StoreClient() : mWorld(nullptr), mUnreadable(false), mFollowsProcess(true) {}

StoreClient::StoreClient(StoreWorld* world, bool settingsUnreadable) : mWorld(world), mUnreadable(settingsUnreadable) {}

StoreClient::~StoreClient() = default;

StoreClient& StoreClient::Process() {
    static StoreClient client;
    return client;
}

StoreWorld* StoreClient::GetWorld() const { return mFollowsProcess ? StoreWorld::Process() : mWorld; }

bool StoreClient::Init() {
    if (mRunning) return true;
    if (mFollowsProcess ? StoreWorld::ProcessSettingsUnreadable() : mUnreadable) return false;
    StoreWorld* world = GetWorld();
    const uint64_t user = world ? world->GetLocalUser() : 0;
    if (user != 0) {
        if (!world->HasUser(user)) return false;
        mUser = std::make_unique<StoreUserSession>(*world, user);
    }
    mRunning = true;
    return true;
}

void StoreClient::Shutdown() {
    mRunning = false;
    mUser.reset();
    mWarningHook = nullptr;
}

int32_t StoreClient::GetAppBuildId() const { return mRunning && GetWorld() ? GetWorld()->GetAppBuildId() : -1; }

std::string StoreClient::GetCurrentBetaName() const {
    return mRunning && GetWorld() ? GetWorld()->GetBetaName() : std::string();
}

bool StoreClient::IsChinaLauncher() const { return mRunning && GetWorld() && GetWorld()->IsChinaLauncher(); }

bool StoreClient::InitFilterText(uint32_t) { return mRunning && (!GetWorld() || GetWorld()->FilterTextAvailable()); }

void StoreClient::SetWarningMessageHook(WarningHook hook) { mWarningHook = std::move(hook); }

void StoreClient::Warn(int severity, const char* text) {
    if (mWarningHook) mWarningHook(severity, text);
}

bool StoreClient::RequestCurrentStats() { return mRunning && (!GetWorld() || GetWorld()->StatsAvailable()); }

void StoreClient::SetStat(const std::string& name, int32_t value) { mStats[name] = value; }

bool StoreClient::GetStat(const std::string& name, int32_t& value) const {
    auto found = mStats.find(name);
    if (found == mStats.end()) return false;
    value = found->second;
    return true;
}

bool StoreClient::StoreStats() {
    if (!mRunning) return false;
    ++mStoredStats;
    return true;
}

void StoreClient::RegisterDurationControl(DurationControlCallback callback) { mDurationControl = std::move(callback); }

void StoreClient::RegisterKeyboardDismissed(KeyboardDismissedCallback callback) {
    mKeyboardDismissed = std::move(callback);
}

uint64_t StoreClient::RegisterMicroTxnAuthorization(MicroTxnAuthorizationCallback callback) {
    mMicroTxnAuthorization = std::move(callback);
    mMicroTxnMark = mMicroTxnAuthorization ? mNextMicroTxnMark++ : 0;
    return mMicroTxnMark;
}

void StoreClient::UnregisterMicroTxnAuthorization(uint64_t mark) {
    if (mark == 0 || mark != mMicroTxnMark) return;
    mMicroTxnAuthorization = nullptr;
    mMicroTxnMark = 0;
}

void StoreClient::PostMicroTxnAuthorization(const StoreMicroTxnAuthorization& answer) {
    std::lock_guard lock(mPostedLock);
    mPostedAuthorizations.push_back(answer);
}

void StoreClient::PostDurationControl(const StoreDurationControl& report) {
    std::lock_guard lock(mPostedLock);
    mPostedDurationControl.push_back(report);
}

void StoreClient::PostKeyboardDismissed() {
    std::lock_guard lock(mPostedLock);
    ++mPostedKeyboardDismissals;
}

void StoreClient::RunCallbacks() {
    std::vector<StoreDurationControl> reports;
    std::vector<StoreMicroTxnAuthorization> authorizations;
    int dismissals;
    {
        std::lock_guard lock(mPostedLock);
        reports.swap(mPostedDurationControl);
        authorizations.swap(mPostedAuthorizations);
        dismissals = mPostedKeyboardDismissals;
        mPostedKeyboardDismissals = 0;
    }
    for (const StoreDurationControl& report : reports)
        if (mDurationControl) mDurationControl(report);
    for (int i = 0; i < dismissals; ++i)
        if (mKeyboardDismissed) mKeyboardDismissed();
    for (const StoreMicroTxnAuthorization& answer : authorizations)
        if (mMicroTxnAuthorization) mMicroTxnAuthorization(&answer);
}
