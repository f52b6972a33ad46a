/*
 * Keeps the process's sign-in state and passes account requests to the login service client it
 * owns, which writes tokens, user info and bans back through the setters. Init fills in the
 * offline identity, the offline choice and the cached id; from then on Update drives that client
 * and starts a pending login. What the service's answers write is shared under mLock, which is
 * released before calls into the login client, storage or the online network. The identity and
 * offline choice set at start-up are read without it.
 */
#include "networklib/web/accountclient.h"

#include <strings.h>

#include <ctime>
#include <mutex>

#include "networklib/networklog.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/web/steamaccountcommunicationimp.h"
#include "networklib/store/networkplatform.h"
#include "simlib/httpclient.h"
#include "systemlib/appversion.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/peerlog.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "util/pcg32.h"

namespace {

constexpr const char* kGameName = "Gloamreach";
constexpr const char* kCachedUserIdFile = "cached_userid";

// A null value, as from a missing setting, counts as false. Case is ignored, but other spellings
// of yes, such as "1", are false too.
bool IsTrue(const char* value) { return value && strcasecmp(value, "true") == 0; }

void OnCachedUserIdSaved(void*, bool success, const char* path, const uint8_t*, int32_t, int32_t, void* id) {
    if (success)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Cached userid %s saved to %s", static_cast<const char*>(id), path);
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to save cached userid");
}

// Leaves the target string untouched on a failed read or an empty file, so Init recognises
// "nothing cached" by its being empty. The length is passed along, so the data needs no
// terminating zero.
void OnCachedUserIdLoaded(void*, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void* out) {
    if (success && size > 0) *static_cast<std::string*>(out) = std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// The login client receives a reference to an account still under construction: members declared
// after mCommunication do not exist yet, so its constructor must not use them.
AccountClient::AccountClient() : mCommunication(std::make_unique<cSteamAccountCommunicationImp>(*this)) {}

// Defined here because the header only forward-declares the login client, and unique_ptr needs the
// complete type to delete it.
AccountClient::~AccountClient() = default;

void AccountClient::Init(const AccountStartup& startup) {
    mOfflineUserId = GetOnlineNetwork().GetPlatform().GetOfflineUserID();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Offline user ID: %s", mOfflineUserId.c_str());

    IniFileSet* inis = GetIniFileSet();
    IniFile* client = inis ? inis->GetClientIni() : nullptr;
    ReadOfflineSetting(client);

    // On the "release" branch neither the setting nor the start-up option can switch the debug
    // identity on. The std::string makes this a comparison of text, not of pointers.
    if (std::string(AppVersion::GetBranch()) != "release") {
        const bool fromSettings = client && IsTrue(client->GetValue("ACCOUNT", "debug_random_data", "false"));
        // Must follow the platform's offline id above, which the debug identity replaces.
        if (fromSettings || startup.debugRandomData) MakeDebugIdentity();
    }

    std::string cached;
    StorageCallback loaded{nullptr, &OnCachedUserIdLoaded};
    // The result is used on the next line, so this relies on the callback having run before
    // ReadFile returns.
    PersistentStorage::ReadFile(PersistentStorage::GetClientSavePath() + kCachedUserIdFile, &loaded, 0, &cached);
    if (!cached.empty()) {
        mCachedUserId = cached;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Cached userid loaded:%s", cached.c_str());
    }
    if (StoreUser* user = GetStoreUser())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamID: %llu", static_cast<unsigned long long>(user->GetUserId()));
    // Comes after the settings so that the start-up option wins. It can only switch offline on:
    // without it, an offline setting stays in force.
    if (startup.offlineRequested) mOffline = true;

    IniFile* agreements = inis ? inis->GetAgreementsIni() : nullptr;
    const std::string key = DataCollectionKey();
    // Without a store user there is nobody to file a default under (the choice then lives in
    // memory, as IsDataCollectionEnabled keeps it).
    if (!agreements || key.empty()) return;
    // No default is passed, so null means that this user has no entry yet, which differs from a
    // stored "false".
    const char* choice = agreements->GetValue("DATA_COLLECTION", key.c_str());
    if (!choice) {
        agreements->SetValue("DATA_COLLECTION", key.c_str(), "true");
        inis->SaveAgreements();
    } else if (strcasecmp(choice, "false") == 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Data collection is disabled for %s.", key.c_str());
    }
}

void AccountClient::ReadOfflineSetting(const IniFile* settings) {
    if (!settings) return;
    // The new key wins whenever it is present, even as "false": with offline_cluster=false and
    // offline_server=true the result is online. With neither key, mOffline keeps its value.
    if (const char* offline = settings->GetValue("NETWORK", "offline_cluster")) {
        mOffline = IsTrue(offline);
    } else if (const char* deprecated = settings->GetValue("NETWORK", "offline_server")) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WARNING] [%s] %s has been deprecated and replaced with [%s] %s",
            "NETWORK", "offline_server", "NETWORK", "offline_cluster");
        mOffline = IsTrue(deprecated);
    }
}

void AccountClient::MakeDebugIdentity() {
    static constexpr const char* kWords[] = {"Alfa",   "Bravo",   "Charlie", "Delta",  "Echo",   "Foxtrot", "Golf",
                                             "Hotel",  "India",   "Juliet",  "Kilo",   "Lima",   "Mike",    "November",
                                             "Oscar",  "Papa",    "Quebec",  "Romeo",  "Sierra", "Tango",   "Uniform",
                                             "Victor", "Whiskey", "Xray",    "Yankee", "Zulu",   "Dash"};
    pcg32_srand(static_cast<uint32_t>(std::time(nullptr)));
    // The casts make the draws signed, and the second is written first: draws of 7 and 4294967295
    // become 7 and -1, giving "FU_-17".
    const int32_t first = static_cast<int32_t>(pcg32_rand32());
    const int32_t second = static_cast<int32_t>(pcg32_rand32());
    mOfflineUserId = "FU_" + std::to_string(second) + std::to_string(first);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[debug_random_data] Setting mOfflineUserID to: %s",
        mOfflineUserId.c_str());
    std::string name;
    // 27 is the number of entries in kWords and must change with it; draws run from 0 to 26. A
    // word may come up more than once, as in "EchoDashEcho".
    for (int word = 0; word < 3; ++word) name += kWords[pcg32_boundedrand(27)];
    mAccountName = name;
    // Taken only from here on, because mUserInfo and mSessionToken are the shared fields; the
    // offline id and account name above are not guarded.
    std::lock_guard<Mutex> lock(mLock);
    mUserInfo.username = name;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[debug_random_data] Setting username to: %s", name.c_str());
    // Only the token is filled in, not the user id, so IsLoggedIn stays false for a player until a
    // login supplies an id.
    mSessionToken = "ProbeShuffleMockTicketXY";
    mUserInfo.token = mSessionToken;
}

void AccountClient::Update(float) {
    if (mClientLoginPending) {
        // Cleared before sending, so one SetClientLoginPending leads to one attempt and not to one
        // per frame.
        mClientLoginPending = false;
        if (mDedicated)
            mCommunication->TokenPurpose(GetSessionToken());
        else
            mCommunication->LoginViaSteam(kGameName, "Client login", 0);
    }
    mCommunication->Update();
}

std::string AccountClient::LoginViaPlatform(const std::string& descriptor, uint32_t tokenExpiry) {
    mTokenExpiry = tokenExpiry;
    mLoginDescriptor = descriptor;
    return mCommunication->LoginViaSteam(kGameName, descriptor, tokenExpiry);
}

std::string AccountClient::RequestClusterToken(const std::string& descriptor) {
    mLoginDescriptor = descriptor;
    return mCommunication->ServerLoginTokenViaSteam(kGameName, descriptor);
}

std::string AccountClient::CreateAccount(const std::string& name, const std::string& password,
                                         const std::string& email) {
    // Kept whether or not the request can be sent; GetAccountName returns this name from here on.
    mAccountName = name;
    mAccountPassword = password;
    mAccountEmail = email;
    return mCommunication->CreateAccount(name, password, email);
}

std::string AccountClient::Logout(const std::string& token) {
    // Sent before the lock is taken. The local sign-in is then cleared whatever the result, so a
    // request that could not be sent still signs the player out here.
    std::string result = mCommunication->Logout(token);
    std::lock_guard<Mutex> lock(mLock);
    mSessionToken.clear();
    mUserInfo = AccountUserInfo{};
    return result;
}

std::string AccountClient::RecoverPassword(const std::string& name, const std::string& email) {
    return mCommunication->RecoverPassword(name, email);
}

std::string AccountClient::TokenPurpose(const std::string& token) { return mCommunication->TokenPurpose(token); }

std::string AccountClient::ReportUser(const cServerListing& listing, const std::string& reason) {
    return mCommunication->ReportUser(listing, reason);
}

void AccountClient::RequestGameSessionToken(const std::string& sessionToken, const std::string& server) {
    {
        std::lock_guard<Mutex> lock(mLock);
        // Host and token change together before the request goes out. After asking for server A
        // and then B, a late answer for A no longer matches the host and is not stored.
        mGameSessionHost = server;
        mGameSessionToken.clear();
    }
    // Outside the lock, because the answer comes back through SetGameSessionToken, which takes it
    // as well.
    mCommunication->GameSessionToken(sessionToken, server);
}

std::string AccountClient::ValidateGameSessionToken(const std::string& token, const RakNet::RakNetGUID& connection) {
    // A line each joining link's introduction causes: the link's own (networklib/networklog.h).
    NET_LOG("ValidateGameSessionToken GUID<%s>", connection.ToString().c_str());
    return mCommunication->ValidateGameSessionToken(token, connection);
}

void AccountClient::CancelGameSessionTokenCheck(const RakNet::RakNetGUID& connection) {
    mCommunication->CancelValidation(connection);
}

void AccountClient::SetGameSessionToken(const std::string& token, const std::string& server) {
    {
        std::lock_guard<Mutex> lock(mLock);
        if (server == mGameSessionHost)
            mGameSessionToken = token;
        else
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to set game session token, session host mismatch");
    }
    // Called without the lock, and for a mismatched host too; the comparison above decides only
    // what is stored.
    GetOnlineNetwork().OnGameSessionToken(token, server);
}

void AccountClient::SetToken(const std::string& token) {
    std::lock_guard<Mutex> lock(mLock);
    // Leaves mUserInfo.token as it was; SetLoggedIn is the setter that writes both copies.
    mSessionToken = token;
}

void AccountClient::SetUserInfo(const AccountUserInfo& info) {
    {
        std::lock_guard<Mutex> lock(mLock);
        mUserInfo = info;
    }
    // Runs after the lock is released, so that readers do not wait for file work. An empty id is
    // dropped there.
    SaveCachedUserId(info.userId);
}

void AccountClient::SetBanned(const std::string& reason) {
    std::lock_guard<Mutex> lock(mLock);
    mBanned = true;
    mBanReason = reason;
}

void AccountClient::SetStoreTicket(const std::string& ticket) {
    std::lock_guard<Mutex> lock(mLock);
    mStoreTicket = ticket;
}

std::string AccountClient::GetStoreTicket() const {
    std::lock_guard<Mutex> lock(mLock);
    return mStoreTicket;
}

bool AccountClient::HasStoreTicket() const {
    std::lock_guard<Mutex> lock(mLock);
    return !mStoreTicket.empty();
}

void AccountClient::ClearBan() {
    std::lock_guard<Mutex> lock(mLock);
    mBanned = false;
    mBanReason.clear();
}

void AccountClient::SetLoggedIn(const std::string& userId, const std::string& token) {
    std::lock_guard<Mutex> lock(mLock);
    mUserInfo.userId = userId;
    mUserInfo.token = token;
    mSessionToken = token;
}

void AccountClient::RemakeCommunication() {
    // The old client is destroyed before the new one is made, so the two never exist side by side.
    // References obtained from GetCommunication end here.
    mCommunication.reset();
    mCommunication = std::make_unique<cSteamAccountCommunicationImp>(*this);
}

// Sends nothing and keeps the username, unlike Logout, which asks the service and resets the whole
// user info.
void AccountClient::LogOut() { SetLoggedIn(std::string(), std::string()); }

bool AccountClient::IsLoggedIn() const {
    std::lock_guard<Mutex> lock(mLock);
    // A server's cluster token is its sign-in: it needs no user id of its own.
    return (mDedicated || !mUserInfo.userId.empty()) && !mSessionToken.empty();
}

std::string AccountClient::GetUserID() const {
    // Offline there is a fallback constant when no offline id was set. Online, the result is empty
    // until a login has delivered an id.
    if (!GetOnlineNetwork().IsOnlineMode()) return mOfflineUserId.empty() ? kOfflineUserId : mOfflineUserId;
    std::lock_guard<Mutex> lock(mLock);
    return mUserInfo.userId;
}

// Returns a copy, as the other locked getters do: a reference would be read after the lock is
// gone.
std::string AccountClient::GetSessionToken() const {
    std::lock_guard<Mutex> lock(mLock);
    return mSessionToken;
}

AccountUserInfo AccountClient::GetUserInfo() const {
    std::lock_guard<Mutex> lock(mLock);
    return mUserInfo;
}

std::string AccountClient::GetGameSessionToken() const {
    std::lock_guard<Mutex> lock(mLock);
    return mGameSessionToken;
}

bool AccountClient::IsBanned() const {
    std::lock_guard<Mutex> lock(mLock);
    return mBanned;
}

std::string AccountClient::GetBanReason() const {
    std::lock_guard<Mutex> lock(mLock);
    return mBanReason;
}

void AccountClient::SaveCachedUserId(const std::string& userId) {
    // An id that was loaded or already saved is never replaced: with "A" in the file, a login as
    // "B" leaves "A" there.
    if (mDedicated || userId.empty() || !mCachedUserId.empty()) return;
    // Set before the write and kept if that fails, so there is one attempt per run.
    mCachedUserId = userId;
    StorageCallback saved{nullptr, &OnCachedUserIdSaved};
    // The callback gets the member's buffer for its log line, so mCachedUserId must not change
    // before it has run. The const_cast only fits the untyped argument; the callback just reads
    // it.
    PersistentStorage::WriteFile(PersistentStorage::GetClientSavePath() + kCachedUserIdFile, userId.data(),
                                 static_cast<int32_t>(userId.size()), &saved, 0,
                                 const_cast<char*>(mCachedUserId.c_str()));
}

// Files the choice per network identity, so users sharing an installation keep separate choices.
// An empty text means there is nobody to file it under.
std::string AccountClient::DataCollectionKey() const { return mCommunication->GetNetID().ToString(); }

bool AccountClient::IsDataCollectionEnabled() const {
    if (mDedicated) return mDataCollection;
    IniFileSet* inis = GetIniFileSet();
    IniFile* agreements = inis ? inis->GetAgreementsIni() : nullptr;
    const std::string key = DataCollectionKey();
    // Before sign-in there is no identity to file the choice under, so it lives in memory.
    if (!agreements || key.empty()) return mDataCollection;
    // A missing entry counts as enabled, matching the default that Init stores; a stored value
    // other than "true" counts as disabled.
    return IsTrue(agreements->GetValue("DATA_COLLECTION", key.c_str(), "true"));
}

bool AccountClient::SetDataCollectionEnabled(bool enabled) {
    if (mDedicated) return false;
    IniFileSet* inis = GetIniFileSet();
    IniFile* agreements = inis ? inis->GetAgreementsIni() : nullptr;
    const std::string key = DataCollectionKey();
    if (!agreements || key.empty()) {
        // IsDataCollectionEnabled falls back to this field under the same condition, so the two
        // must be changed together.
        mDataCollection = enabled;
        return agreements != nullptr;
    }
    agreements->SetValue("DATA_COLLECTION", key.c_str(), enabled ? "true" : "false");
    return inis->SaveAgreements();
}

// The account is built on the first call, which the language makes thread-safe for function
// statics. Init or InitDedicatedServer remains the caller's step.
AccountClient& GetAccountClient() {
    // The account cancels its requests when it goes at exit: the HTTP client, made first, goes
    // after it.
    static HttpClient& http = GetHttpClient();
    static AccountClient client;
    (void)http;
    return client;
}
