// The network manager's small operations: roles and flags, the auto-pause and save reports, the
// status lines to a hosting backend, names, user paths and what the sleep code asks.
#include <unistd.h>


#include "networklib/web/accountclient.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entityspatialgrid.h"
#include "simlib/simulation.h"
#include "transport/rakpeer.h"

namespace {
// The symbols of a user id and their 6-bit values: 0-9, A-Z, a-z, '-', '_'.
int SymbolValue(unsigned char c) {
    // The results lie in 0 to 63, so each fits in 6 bits. The -1 for other characters makes
    // IsValidUserIdName refuse an id and AppendEncodedUserPath fall back to bytes.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Packs fields of `width` bits, most significant first, into digits of 5 bits (0-9, A-V); a
// last partial digit is filled with zero bits on the right.
class DigitPacker {
public:
    explicit DigitPacker(std::string& out) : mOut(out) {}
    // The value must fit in its width, or it would disturb bits still waiting from the last call.
    // For 'a', value 36 or 100100, the upper five bits give 18, the digit 'I', and one 0 bit
    // waits. Bits already emitted stay in mBits but are masked off.
    void Push(uint32_t value, int width) {
        mBits = (mBits << width) | value;
        mCount += width;
        while (mCount >= 5) {
            mCount -= 5;
            Emit((mBits >> mCount) & 31);
        }
    }
    void Finish() {
        // After Push at most four bits wait. The single 0 bit left by 'a' is shifted to the top of
        // a digit and gives '0', so "a" packs to "I0".
        if (mCount > 0) Emit((mBits << (5 - mCount)) & 31);
        mCount = 0;
    }

private:
    void Emit(uint32_t digit) { mOut.push_back(static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10)); }
    std::string& mOut;
    uint64_t mBits = 0;
    int mCount = 0;
};
}  // namespace

// Roles are left alone while a network game is running.
void cNetworkManager::ResetRoles() {
    if (!mInNetworkGame) mIsServer = mIsClient = false;
}

// A refused switch to online leaves the mode as it was; it does not turn it off. The region
// capabilities are requested whatever the outcome.
void cNetworkManager::SetOnlineMode(bool online) {
    if (!online) {
        mOnlineMode = false;
    } else if (!GetAccountClient().IsLoggedIn()) {
        NET_LOG("Failed to SetOnlineMode(true).  Account is not connected.");
    } else if (GetAccountClient().IsBanned()) {
        NET_LOG("Failed to SetOnlineMode(true).  User banned.");
    } else {
        mOnlineMode = true;
    }
    mLobby.RequestRegionCapabilities();
}

// A client reports what its host's listing says, since its own flag does not decide who may join
// the host.
bool cNetworkManager::GetAllowNewPlayersToConnect() const {
    return mIsClient ? mGameInfo.mListing.allownewplayers : mAllowNewPlayers;
}

void cNetworkManager::AllowConnections() {
    mAllowIncomingConnections = mAllowNewPlayers = true;
    mLocked = false;
}

const std::string& cNetworkManager::GetServerTags() const { return mIsClient ? mGameInfo.mListing.tags : mServerTags; }

uint16_t cNetworkManager::GetExternalPort() const {
    if (mCommandLine.externalPort) return *mCommandLine.externalPort;
    // A server asked for any free port advertises the one it got.
    if (mServerPort == 0 && mPeer && mPeer->IsActive()) return mPeer->GetMyBoundAddress().GetPort();
    return mServerPort;
}

// A finished save is recognised by the saving bit going from set to clear. Clearing a bit that was
// not set reports nothing.
void cNetworkManager::SetWorldFlag(uint8_t flag, bool on) {
    const uint8_t before = mWorldFlags;
    mWorldFlags = on ? (mWorldFlags | flag) : (mWorldFlags & ~flag);
    if ((before & kWorldSaving) && !(mWorldFlags & kWorldSaving)) mSaveCompleted = true;
}

// Reading clears the mark, so one caller gets it, and two saves finished between calls are
// reported as one.
bool cNetworkManager::TakeSaveCompleted() {
    const bool completed = mSaveCompleted;
    mSaveCompleted = false;
    return completed;
}

// The result says whether the game is to be paused, while the timer only delays telling the
// listing. When pausing is no longer wanted the timer returns to zero, so the next pause waits the
// full delay again.
bool cNetworkManager::UpdateAutopause(float dt, bool wanted, bool currentlyPaused) {
    if (!wanted) {
        mAutoPauseTimer = 0.0f;
        return false;
    }
    const uint8_t players = static_cast<uint8_t>(mShardManager.IsMasterOrSecondary() ? mShardManager.GetPlayerCount()
                                                                                     : mGameInfo.mClientObjects.size());
    // A pause begins only with exactly one player, but once paused it holds for as long as it is
    // wanted, even if the count changes.
    if (players != 1 && !currentlyPaused) return false;
    if (!mIsServer) return true;
    if (mAutoPauseTimer < kAutoPauseListingDelay) {
        // The outer test stops the timer once it has passed the delay, so the listing is marked
        // once per run of the timer and not on each update.
        mAutoPauseTimer += dt;
        if (mAutoPauseTimer >= kAutoPauseListingDelay && mHostedData) mHostedData->mPaused = 1;
    }
    return true;
}

void cNetworkManager::OnServerPauseDirty(bool paused, bool autoPaused, bool thirdSource) {
    if (!mIsServer) return;
    // A manual pause shows in the listing at once, an automatic one only when its timer has passed
    // the delay. The idle timers below stop at once for either, and for the third source, which
    // the listing does not show.
    if (mHostedData) mHostedData->mPaused = paused || (autoPaused && mAutoPauseTimer > kAutoPauseListingDelay);
    for (auto& [guid, client] : mGameInfo.mClientObjects)
        client->SetIdleTimerPaused(paused || autoPaused || thirdSource);
}

uint64_t cNetworkManager::GetMyGUID() const { return mPeer ? mPeer->GetMyGUID().g : mMyGUID; }

RakNet::RakNetGUID cNetworkManager::GetServerGUID() const {
    return mInNetworkGame ? mGameInfo.mHostGUID : RakNet::UNASSIGNED_RAKNET_GUID;
}

int32_t cNetworkManager::GetPlayerCount() const {
    const int32_t count = static_cast<int32_t>(mGameInfo.mClientObjects.size());
    // A dedicated host's own entry is nobody, on the server as on its clients.
    const bool hostEntry = mDedicated || (mIsClient && mGameInfo.mListing.dedicated);
    // The test for a positive count keeps an empty table from giving -1.
    return hostEntry && count > 0 ? count - 1 : count;
}

int32_t cNetworkManager::GetPing() const {
    if (!mPeer || !mGameInfo.mHostGUID.IsAssigned()) return 0;
    return mPeer->GetLastPing(mGameInfo.mHostGUID);
}

// False means that the question does not apply, and both outputs are left untouched. Otherwise
// both are in seconds, although the link reports milliseconds.
bool cNetworkManager::GetServerSilence(double& seconds, double& limit) const {
    if (!mIsClient || !mPeer) return false;
    // Connected, the link's own stamp counts every datagram, its keep-alive pings included.
    const RakNet::TimeMS heard =
        mGameInfo.mHostGUID.IsAssigned() ? mPeer->GetTimeSinceLastHeard(mGameInfo.mHostGUID) : UINT32_MAX;
    // UINT32_MAX stands for no figure from the link, either because the host has no GUID yet or
    // because the peer had none to give. The pending connection's own waiting time is used then.
    if (heard != UINT32_MAX) {
        seconds = heard / 1000.0;
        limit = mPeer->GetTimeoutTime(mGameInfo.mHostAddress) / 1000.0;
        return true;
    }
    seconds = mPendingConnection.SecondsWaitingOnServer();
    switch (mPendingConnection.GetState()) {
        case PendingConnection::kPinging:
            limit = mPendingConnection.GetTiming().timeout;
            break;
        case PendingConnection::kConnecting:
            limit = kConnectAttempts * kConnectAttemptIntervalMs / 1000.0;
            break;
        default:
            // Zero here means that no limit is known in this state; the function still returns
            // true with the waiting time.
            limit = 0.0;
    }
    return true;
}

void cNetworkManager::StartCloudServerRequestProcess(const std::vector<std::string>& texts, bool flagA, bool flagB) {
    mCloudRequestTexts = texts;
    mCloudRequestFlags[0] = flagA;
    mCloudRequestFlags[1] = flagB;
    mCloudRequestState = 1;
}

std::string cNetworkManager::GetLocalUserName() const {
    if (mDedicated) return kHostEntryName;
    // The store's persona, else the account's name, the machine's, else a person's.
    std::string persona;
    if (mPlatform.GetUserName(persona) && !persona.empty()) return persona;
    const std::string account = GetAccountClient().GetUserInfo().username;
    if (!account.empty()) return account;
    char host[256] = {};
    // The buffer starts zeroed and its last byte is not offered to gethostname, so the name ends
    // properly even when it was cut. At most 15 characters of it are used.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) return std::string(host).substr(0, 15);
    return kPlaceholderPersonName;
}

std::string cNetworkManager::GetLocalUserID() const { return GetAccountClient().GetUserID(); }

std::string cNetworkManager::GetSessionDirectory() const {
    return "session/" + (mSessionIdentifier.empty() ? std::string("missing_session") : mSessionIdentifier);
}

// A cached session identifier takes precedence over the current one.
std::string cNetworkManager::GetLocalSessionDirectory() const {
    return mCacheSessionIdentifier.empty() ? GetSessionDirectory() : "session/" + mCacheSessionIdentifier;
}

void cNetworkManager::AppendPlainUserPath(std::string& path, const std::string& userId) { path += "/" + userId + "_"; }

// An id made of known symbols is packed at 6 bits per character, any other at 8 bits per byte
// after "__". For example "." is 00101110, which gives the digits 5 and 'O', so "/__5O" is
// appended.
void cNetworkManager::AppendEncodedUserPath(std::string& path, const std::string& userId) {
    path += "/";
    const size_t start = path.size();
    DigitPacker packer(path);
    bool symbolsOnly = true;
    for (size_t i = 0; i < userId.size(); ++i) {
        const int value = SymbolValue(static_cast<unsigned char>(userId[i]));
        if (value < 0) {
            symbolsOnly = false;
            break;
        }
        // An underscore in third place is left out, and an id with another symbol there gets a
        // leading '_' instead, which keeps the two apart. "KU_ab" packs K, U, a and b to "A7KIA".
        // Inserting at the start does not disturb the packer, which appends at the end.
        if (i == 2) {
            if (userId[i] == '_') continue;
            path.insert(start, 1, '_');
        }
        packer.Push(static_cast<uint32_t>(value), 6);
    }
    if (symbolsOnly) {
        packer.Finish();
        return;
    }
    // The unknown character may come late, so the digits and the '_' already written are dropped
    // first. A new packer is then needed because the first may still hold waiting bits.
    path.resize(start);
    path += "__";
    DigitPacker bytes(path);
    for (unsigned char c : userId) bytes.Push(c, 8);
    bytes.Finish();
}

// It uses the same table as the encoder, so an id accepted here takes the 6-bit form. Slashes and
// dots are not in the table and are refused.
bool cNetworkManager::IsValidUserIdName(const std::string& userId) {
    if (userId.empty() || userId.size() > kMaxUserIdLength) return false;
    for (unsigned char c : userId)
        if (SymbolValue(c) < 0) return false;
    return true;
}

namespace {

NetworkService::User UserOf(const cNetworkClientObject2& client, const RakNet::RakNetGUID& guid) {
    return {client.GetClientSlotBit(), client.GetPlayerEntity(), guid.g, client.IsReady()};
}

}  // namespace

// The list is rebuilt in a shared member on each call, so a reference kept from an earlier call
// shows the new contents, and pointers to its elements may no longer be valid.
const std::vector<NetworkService::User>& cNetworkManager::GetUsers() const {
    mUsers.clear();
    for (const auto& [guid, client] : mGameInfo.mClientObjects) mUsers.push_back(UserOf(*client, guid));
    return mUsers;
}

const NetworkService::User* cNetworkManager::FindUser(uint64_t guid) const {
    const cNetworkClientObject2* client = GetClientObjectByGUID(RakNet::RakNetGUID(guid));
    if (!client) return nullptr;
    // There is one slot for the result: the next successful call overwrites what an earlier
    // pointer refers to.
    mFoundUser = UserOf(*client, RakNet::RakNetGUID(guid));
    return &mFoundUser;
}

void cNetworkManager::ResetUserIdleTimer(uint64_t guid) {
    if (cNetworkClientObject2* client = GetClientObjectByGUID(RakNet::RakNetGUID(guid))) client->ResetIdleTimer();
}

void cNetworkManager::SetUserPlayerEntity(uint64_t guid, Entity* entity) {
    if (cNetworkClientObject2* client = GetClientObjectByGUID(RakNet::RakNetGUID(guid)))
        client->SetPlayerEntity(entity);
}

// The server role is tested first, so it wins if both roles are set.
cSleepPredicate& cNetworkManager::GetCurrentSleepPredicate() {
    if (mIsServer) return mServerSleepPred;
    if (mIsClient) return mClientSleepPred;
    return mLocalSleepPred;
}

bool cNetworkManager::IsNetworkSessionActive() const {
    return mIsServer || mIsClient || mInNetworkGame || mConnecting || HasPendingConnection();
}

// The two LAN search states are passed on as they are; all other states, even those that are not
// searches, come back as kOnlineSearch.
int32_t cNetworkManager::GetSearchState() const {
    return mConnectionState == kLANSearch || mConnectionState == kLANSearchOffline ? mConnectionState : kOnlineSearch;
}
