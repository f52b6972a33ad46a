// The dedicated server's account: its offline identity, its cluster token and the cluster's
// offline choice. Nothing here reads or writes the per-user agreements or the cached user id.
#include <mutex>

#include "networklib/web/accountclient.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/web/serveraccountcommunication.h"
#include "networklib/store/networkplatform.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"

namespace {

constexpr const char* kClusterTokenFile = "cluster_token.txt";
// A server a client started without naming its owner.
constexpr const char* kLanServerUserId = "OU_LANSRV";

struct TokenFileRead {
    bool success = false;
    std::string path;
    std::string bytes;
};

void OnTokenFileRead(void*, bool success, const char* path, const uint8_t* data, int32_t size, int32_t, void* out) {
    auto* read = static_cast<TokenFileRead*>(out);
    read->success = success;
    read->path = path ? path : "";
    if (success && data && size > 0) read->bytes.assign(reinterpret_cast<const char*>(data), size);
}

// A token is printable ASCII without blanks: line ends, spaces, control and other bytes an editor
// may have added around it are dropped.
std::string TokenCharacters(const std::string& bytes) {
    std::string token;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 33 && byte <= 126) token += c;
    }
    return token;
}

}  // namespace

void AccountClient::InitDedicatedServer(const ServerAccountStartup& startup) {
    {
        std::lock_guard<Mutex> lock(mLock);
        mUserInfo = AccountUserInfo{};
        mSessionToken.clear();
        mGameSessionToken.clear();
        mGameSessionHost.clear();
        mBanned = false;
        mBanReason.clear();
    }
    mDedicated = true;
    mOffline = false;
    mDataCollection = startup.dataCollection;
    mCachedUserId.clear();
    mOfflineUserId.clear();
    if (startup.startedByClient) {
        mOfflineUserId = GetOnlineNetwork().GetPlatform().GetOwnerUserID();
        if (mOfflineUserId.empty()) mOfflineUserId = kLanServerUserId;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Offline user ID: %s", mOfflineUserId.c_str());
    }
    LoadClusterToken(startup.token);
    mCommunication = std::make_unique<cServerAccountCommunication>(*this);
    LoadServerSettings(startup);
    mClientLoginPending = !mOffline;
}

void AccountClient::LoadClusterToken(const std::string& commandLineToken) {
    if (!commandLineToken.empty()) {
        SetToken(commandLineToken);
        return;
    }
    TokenFileRead read;
    const StorageCallback callback{nullptr, &OnTokenFileRead};
    PersistentStorage::ReadFile(PersistentStorage::GetClusterFolder() + kClusterTokenFile, &callback, 0, &read);
    if (read.success && !read.bytes.empty()) {
        SetToken(TokenCharacters(read.bytes));
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Token retrieved from: %s", read.path.c_str());
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Token file not found: %s, success: %c, len: %u", read.path.c_str(),
            read.success ? 'T' : 'F', static_cast<unsigned>(read.bytes.size()));
    }
}

void AccountClient::LoadServerSettings(const ServerAccountStartup& startup) {
    // The server has no client settings: the cluster's say whether it runs offline.
    IniFileSet* inis = GetIniFileSet();
    ReadOfflineSetting(inis ? inis->GetClusterIni() : nullptr);
    LoadClusterToken(startup.token);
    // A server that may not collect data may not sign in either.
    if (startup.offlineRequested || !mDataCollection) mOffline = true;
    if (!mDataCollection)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Data collection is disabled. Server will start in offline mode.");
}
