// The shard manager's role: taken from the [SHARD] settings, with the secondary's ready signal
// that its link and its scripts both hold.
#include "networklib/Shard/shardmanager.h"

#include <strings.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>

#include "networklib/Shard/networkshardhost.h"
#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardworlddata.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "transport/rakpeer.h"

namespace {

constexpr const char kShardSection[] = "SHARD";

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The number the leading digits of the text spell; none without a leading digit or beyond 32 bits.
std::optional<uint32_t> LeadingNumber(const std::string& text) {
    // Signs and leading spaces are refused, but text after the digits is ignored: "12abc" gives
    // 12, "-3" and "abc" give none.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked at every digit, so value is within 32 bits before each multiplication and the
        // 64-bit sum cannot wrap, however long the text is.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

cShardManager::cShardManager(ShardHost& host) : mHost(host), mLookup(*this, mHost) { Handlers(); }

cShardManager::cShardManager(cNetworkManager& network) : cShardManager(std::make_unique<NetworkShardHost>(network)) {}

// Members are initialised in the order of their declaration, so mOwnedHost has to be declared
// before mHost, which refers to what it owns.
cShardManager::cShardManager(std::unique_ptr<ShardHost> host)
    : mOwnedHost(std::move(host)), mHost(*mOwnedHost), mLookup(*this, mHost) {
    Handlers();
}

cShardManager::~cShardManager() {
    if (mRole == kDisabled) return;
    SHARD_LOG("[Shard] Stopping shard mode");
    // The teardown runs while the old role is still set; the observer hears of the end only
    // afterwards.
    TearDown();
    ChangeRole(kDisabled);
}

std::optional<std::string> cShardManager::ReadShardKey(const char* key) const {
    // The world's own file comes first, so a key in server.ini overrides the same key in
    // cluster.ini.
    for (IniFile* ini : {mHost.GetServerIni(), mHost.GetClusterIni()}) {
        if (!ini) continue;
        if (const char* value = ini->GetValue(kShardSection, key, nullptr)) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> cShardManager::GetShardSetting(const char* key, bool quiet) const {
    std::optional<std::string> value = ReadShardKey(key);
    if (!value && !quiet) SHARD_LOG("[Shard] Shard server mode disabled: missing %s setting.", key);
    return value;
}

void cShardManager::StartShardMode(bool asPlayer) {
    // A role is only taken from the disabled state. A refused start leaves it disabled, so
    // starting can be tried again.
    if (mRole != kDisabled) {
        SHARD_LOG("[Shard] Shard mode was already started");
        return;
    }
    if (asPlayer) {
        if (mHost.IsServer()) {
            SHARD_LOG("[Shard] Attempted to start shard manager as a player while being a server");
            return;
        }
        ChangeRole(kPlayer);
        SHARD_LOG("[Shard] Starting shard mode as player");
        return;
    }
    if (!mHost.IsDedicatedServer()) {
        SHARD_LOG("[Shard] Attempted to start shard manager as a server while not being a dedicated server");
        return;
    }
    StartAsServer();
}

void cShardManager::StartAsServer() {
    // A missing key leaves mShardEnabled at the value it already had.
    if (std::optional<std::string> enabled = ReadShardKey("shard_enabled"))
        mShardEnabled = EqualsNoCase(*enabled, "true");
    if (!mShardEnabled) {
        SHARD_LOG("[Shard] Shard server mode disabled by configuration file");
        return;
    }
    const std::optional<std::string> isMaster = GetShardSetting("is_master", false);
    if (!isMaster) {
        SHARD_LOG("[Shard] Missing 'is_master' config field.");
        return;
    }
    if (EqualsNoCase(*isMaster, "true")) {
        // The id is set before ChangeRole, so the role observer already sees it; the name and the
        // timer follow.
        mShardId = kMasterShardId;
        ChangeRole(kMaster);
        mShardName = "[SHDMASTER]";
        mPlayerListTimer = mHost.GetSeconds();
        return;
    }
    if (!EqualsNoCase(*isMaster, "false")) {
        SHARD_LOG("[Shard] Invalid value for %s setting", "is_master");
        return;
    }
    // A refused id ends the start before any role is taken.
    if (!ReadSecondaryId()) return;
    ChangeRole(kSecondary);
    mWaitingForScripts = false;
    mLoadingRequested = false;
    // The link holds the ready signal from here on, so the check below sends nothing yet.
    mAwaitingLink = true;
    ReadyCheck();
    if (std::optional<std::string> name = GetShardSetting("name", false)) {
        mShardName = *name;
        mPlayerListTimer = mHost.GetSeconds();
    } else {
        SHARD_LOG("[Shard] Missing shard name");
    }
}

bool cShardManager::ReadSecondaryId() {
    if (std::optional<std::string> text = ReadShardKey("id")) {
        const std::optional<uint32_t> id = LeadingNumber(*text);
        // Ids up to the master's are reserved, so a secondary cannot pass for the master. Text
        // such as "0" or "x1" is refused rather than replaced by a random id.
        if (!id || *id <= kMasterShardId) {
            SHARD_LOG("[Shard] Invalid shard id '%s'", text->c_str());
            return false;
        }
        mShardId = *id;
        return true;
    }
    SHARD_LOG("[Shard] No shard id specified, generating a random one...");
    do {
        // Keeps the low 32 bits of the random number and draws again when they fall in the
        // reserved range.
        mShardId = static_cast<uint32_t>(RakNet::RakPeer::Get64BitUniqueRandomNumber());
    } while (mShardId <= kMasterShardId);
    // Written back so that the world finds the same id at its next start.
    if (IniFile* server = mHost.GetServerIni()) {
        server->SetValue(kShardSection, "id", std::to_string(mShardId).c_str());
        mHost.SaveServerIni();
    }
    return true;
}

void cShardManager::SetSecondaryLoading(bool loading) {
    mLoadingRequested = loading;
    // A repeated request changes nothing, and a new hold comes too late once the link no longer
    // waits. In the usual course true sets the hold, the link completes without a signal, and
    // false then releases it and sends the signal.
    if (loading == mWaitingForScripts || (loading && !mAwaitingLink)) return;
    SHARD_LOG(loading ? "[Shard] Secondary shard is waiting for LUA..." : "[Shard] secondary shard LUA is now ready!");
    mWaitingForScripts = loading;
    ReadyCheck();
}

void cShardManager::ReadyCheck() {
    // Whichever of the two holds ends last sends the signal. Nothing here remembers that it was
    // sent, so callers run the check only when a hold changes.
    if (!mAwaitingLink && !mWaitingForScripts) mHost.SendSignal(kSignalReady);
}

void cShardManager::SendStartupError(const char* reason) {
    if (!mHost.AreSignalsEnabled()) return;
    SHARD_LOG("[Error] Sending startup error to client: %s", reason);
    mHost.SendSignal(kSignalErrStartup);
}

void cShardManager::OnMasterBroadcastFailed() {
    if (mRole != kMaster) return;
    if (mLinkState != kLinkUp) SendStartupError("Master server broadcast failed");
    // With no row and no region an online master has had no registration yet. The flag lets this
    // happen only once.
    if (mRow.empty() && mRegion.empty() && mHost.IsOnlineMode() && !mRowWaitEnded) {
        // The secondaries are not kept waiting for a row that may never come; a later
        // registration still hands it to them.
        SHARD_LOG("[Shard] Lobby registration failed: taking secondary shards without a lobby row");
        mRowWaitEnded = true;
    }
}

void cShardManager::OnExternalAddressFound(const std::string& externalIp) {
    // Stored before the ready step runs, so that the step can use it.
    mExternalIp = externalIp;
    ReadyStep();
}

void cShardManager::OnExternalAddressFailed() {
    // While registering, the failure goes to the parent process as a startup error. With the link
    // up the question is simply asked again, and in other states the failure is dropped.
    if (mLinkState == kLinkRegistering) {
        SendStartupError("Secondary shard lobby write failed");
    } else if (mLinkState == kLinkUp) {
        mLookup.RequestOwnAddress(mRegion);
    }
}

bool cShardManager::IsMasterUnavailable() const {
    // A master without a record counts as unavailable, just like one that is paused or in another
    // state.
    const ShardRecord* master = mTable.Find(kMasterShardId);
    return !master || master->state != ShardRecord::kAvailable || mTable.IsMasterPaused();
}

bool cShardManager::IsWorldReady() const { return mWorldData && mWorldData->IsWorldReady(); }

RakNet::SystemAddress cShardManager::GetLinkBoundAddress() const {
    return mPeer ? mPeer->GetMyBoundAddress() : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}

namespace {
std::atomic<cShardManager*> gInstalled{nullptr};
}  // namespace

// The acquire here pairs with the release in InstallShardManager: a thread that sees the pointer
// also sees everything written to the manager before it was installed. Nothing is owned, so the
// pointer must be replaced before its manager is destroyed.
cShardManager* GetShardManager() { return gInstalled.load(std::memory_order_acquire); }

void InstallShardManager(cShardManager* manager) { gInstalled.store(manager, std::memory_order_release); }

void cShardManager::ChangeRole(Role role) {
    // The observer hears real changes only, and by then mRole already holds the new value.
    if (mRole == role) return;
    mRole = role;
    if (mRoleObserver) mRoleObserver(role);
}
