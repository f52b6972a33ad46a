// The host's settings: read from cluster.ini and server.ini (and the command line), and the
// setters that write a changed value back to its document.
#include <cinttypes>
#include <cstdlib>

#include "networklib/web/accountclient.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "transport/rakpeer.h"
#include "util/stringutil.h"

namespace {

// A decimal integer; below 1 gives 0.
int32_t PositiveOrZero(const char* text) {
    // Parsing stops at the first character that is not a digit, so "12abc" gives 12 and "abc"
    // gives 0, as does "-5". The upper bound keeps a huge number from wrapping in the cast.
    const long value = std::strtol(text, nullptr, 10);
    return value < 1 ? 0 : static_cast<int32_t>(std::min<long>(value, INT32_MAX));
}

// A null text, which is how a key without a value arrives here, counts as false. So does
// everything but the one word: "1" and "yes" are false too.
bool IsTrue(const char* text) { return text && ToLower(text) == "true"; }

std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text made up of blanks has to leave here: substr throws when its start is npos.
    if (first == std::string::npos) return std::string();
    // For "  ab " the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters are
    // copied.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A settings value is one line of cluster.ini: a line feed inside it would start another key.
std::string BlankControlCharacters(std::string text) {
    // The cast matters where char is signed: the bytes of a UTF-8 character are negative there and
    // would be blanked along with the real control characters. Each replacement is one for one, so
    // the length stays the same.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ') c = ' ';
    return text;
}

// Control characters become blanks, then the ends are trimmed.
std::string CleanControlCharacters(const std::string& text) { return TrimBlanks(BlankControlCharacters(text)); }

}  // namespace

// Null when there is no set of ini files, so callers test the result; WriteSetting accepts a null
// document and does nothing with it.
IniFile* cNetworkManager::GetClusterIni() const {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetClusterIni() : nullptr;
}

IniFile* cNetworkManager::GetServerIni() const {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetServerIni() : nullptr;
}

// The setters call this after changing their member, so the value in memory is already new
// whatever happens here. True means that the document was given a new value. False covers no
// document, a dedicated server's cluster settings and a value that is already there.
bool cNetworkManager::WriteSetting(IniFile* ini, const char* section, const char* key, const std::string& value) {
    if (!ini) return false;
    // The dedicated server never writes its cluster's settings: a change is reported instead.
    if (mDedicated && ini == GetClusterIni()) {
        CheckClusterSettingChange(section, key, value);
        return false;
    }
    // The null default tells a missing key from an empty one: a missing key is written even when
    // the new value is empty.
    const char* current = ini->GetValue(section, key, nullptr);
    if (current && value == current) return false;
    ini->SetValue(section, key, value.c_str());
    if (IniFileSet* inis = GetIniFileSet()) inis->SaveAll();
    return true;
}

// Later steps override earlier ones: the ini documents first, then the command line, then the cap
// on players. Many values go through the setters, which may write back. A value just read normally
// equals what the document holds, so WriteSetting drops it, but one altered by cleaning, such as a
// trimmed name, is stored in its new form unless the server is dedicated.
void cNetworkManager::ReadSettings() {
    IniFile* cluster = GetClusterIni();
    IniFile* server = GetServerIni();
    // Both documents are needed. With either one missing none of these keys is read, the members
    // keep their values and user paths become encoded.
    if (cluster && server) {
        const auto value = [](IniFile* ini, const char* section, const char* key) {
            return ini->GetValue(section, key, nullptr);
        };
        // A rate from the command line skips the file and is applied further down, so replication
        // is not first set to a rate that is about to be replaced.
        if (!mCommandLine.tick) {
            const char* tick = value(cluster, "NETWORK", "tick_rate");
            SetTickRate(tick ? PositiveOrZero(tick) : 15);
        }
        if (const char* v = value(cluster, "NETWORK", "connection_timeout")) mConnectionTimeout = PositiveOrZero(v);
        // A floor of 1024 holds whatever the file says: "512" and "abc" both end as 1024, while
        // "4096" stays 4096.
        if (const char* v = value(cluster, "NETWORK", "max_message_size"))
            mMaxClientMessageSize = static_cast<uint32_t>(std::max(PositiveOrZero(v), 1024));
        if (const char* v = value(cluster, "GAMEPLAY", "max_players")) mMaxPlayers = PositiveOrZero(v);
        if (const char* v = value(cluster, "NETWORK", "whitelist_slots")) mWhitelistSlots = PositiveOrZero(v);
        // The password came from this document, so it is not saved again. The setter is still used
        // because it hands the password to a server's running peer.
        if (const char* v = value(cluster, "NETWORK", "cluster_password")) SetClusterPassword(v, false);
        if (const char* v = value(cluster, "NETWORK", "cluster_name")) SetDefaultServerName(v);
        if (const char* v = value(cluster, "NETWORK", "cluster_description")) SetDefaultServerDescription(v);
        if (const char* v = value(cluster, "NETWORK", "cluster_language")) SetClusterLanguage(v);
        if (const char* v = value(server, "NETWORK", "server_port"))
            mServerPort = static_cast<uint16_t>(PositiveOrZero(v));
        if (const char* v = value(server, "STEAM", "authentication_port"))
            mAuthenticationPort = static_cast<uint16_t>(std::strtoul(v, nullptr, 10));
        if (const char* v = value(server, "STEAM", "master_server_port"))
            mMasterServerPort = static_cast<uint16_t>(std::strtoul(v, nullptr, 10));
        // Unlike most keys around it, a missing group id is not skipped: it counts as 0, which
        // clears a clan left from an earlier read. Missing flags count as false.
        const char* groupId = value(cluster, "STEAM", "steam_group_id");
        SetDefaultClanInfo(groupId ? StringToUInt64(groupId) : 0, IsTrue(value(cluster, "STEAM", "steam_group_only")),
                           IsTrue(value(cluster, "STEAM", "steam_group_admins")));
        if (const char* v = value(cluster, "NETWORK", "lan_only_cluster")) SetLanOnly(IsTrue(v));
        // The default is part of the read, so a missing key turns autosaving on rather than
        // keeping the member's present value.
        mAutosaverEnabled = IsTrue(cluster->GetValue("NETWORK", "autosaver_enabled", "true"));
        if (const char* v = value(cluster, "GAMEPLAY", "pvp")) SetPvp(IsTrue(v));
        if (const char* v = value(cluster, "GAMEPLAY", "game_mode")) SetDefaultGameMode(v);
        mPauseWhenEmpty = IsTrue(cluster->GetValue("GAMEPLAY", "pause_when_empty", "false"));
        // A dedicated server not started by a client votes unless the cluster says otherwise.
        const bool voteDefault = mDedicated && !IsStartedByClient();
        SetVoteEnabled(IsTrue(cluster->GetValue("GAMEPLAY", "vote_enabled", voteDefault ? "true" : "false")));
        mBrowser.SetBroadcasting(IsTrue(cluster->GetValue("NETWORK", "internet_broadcasting_enabled", "true")));
        mEncodeUserPath = IsTrue(server->GetValue("ACCOUNT", "encode_user_path", "false"));
        if (const char* v = value(cluster, "NETWORK", "idle_timeout"))
            mIdleTimeout = static_cast<float>(PositiveOrZero(v));
    } else {
        mEncodeUserPath = true;
    }
    // These replace what the documents gave and are put straight into the members, so a command
    // line value is not written to an ini file.
    if (mCommandLine.port) mServerPort = *mCommandLine.port;
    if (mCommandLine.players) mMaxPlayers = *mCommandLine.players;
    if (mCommandLine.tick) SetTickRate(*mCommandLine.tick);
    if (mCommandLine.authenticationPort) mAuthenticationPort = *mCommandLine.authenticationPort;
    if (mCommandLine.masterServerPort) mMasterServerPort = *mCommandLine.masterServerPort;
    // The cap comes after both sources so that it binds either of them. A count of 0 passes
    // through; GetDefaultMaxPlayers turns it into 4.
    mMaxPlayers = std::min(mMaxPlayers, kMaxPlayersCap);
    IniFileSet* inis = GetIniFileSet();
    // The dedicated server has no client settings: the cluster's hold those keys.
    IniFile* clientSettings = !inis ? nullptr : mDedicated ? inis->GetClusterIni() : inis->GetClientIni();
    // This stands outside the branch above, so these keys are read even when the cluster or server
    // document was missing.
    if (IniFile* client = clientSettings) {
        if (const char* v = client->GetValue("MISC", "max_snapshots", nullptr))
            mSnapshotCounter.SetMaxSnapshots(static_cast<uint32_t>(PositiveOrZero(v)));
        if (const char* dns = client->GetValue("NETWORK", "override_dns", nullptr)) {
            NET_LOG("Setting custom dns: %s", dns);
            mCustomDNS = dns;
        }
    }
}

// Zero means the default of 15; other rates are pulled into 10 to 60, so 5 becomes 10 and 100
// becomes 60. Replication is told each time, even when the rate has not changed.
void cNetworkManager::SetTickRate(int32_t rate) {
    mTickRate = rate == 0 ? 15 : std::clamp(rate, 10, 60);
    ApplyTickRateToReplication();
}

// Control characters are blanked but the ends are not trimmed. The comparison uses the cleaned
// text, the same form that is stored, so repeating a call changes nothing.
void cNetworkManager::SetClusterLanguage(const std::string& language) {
    const std::string cleaned = BlankControlCharacters(language);
    if (cleaned == mClusterLanguage) return;
    mClusterLanguage = cleaned;
    WriteSetting(GetClusterIni(), "NETWORK", "cluster_language", cleaned);
}

// With save false the password changes in memory alone. This setter does not reach the peer;
// SetClusterPassword does that.
void cNetworkManager::SetDefaultClusterPassword(const std::string& password, bool save) {
    const std::string cleaned = BlankControlCharacters(password);
    if (cleaned == mClusterPassword) return;
    mClusterPassword = cleaned;
    if (save) WriteSetting(GetClusterIni(), "NETWORK", "cluster_password", cleaned);
}

// The peer is given the password even when the call above found it unchanged, so a peer created
// after the password was set can still receive it. The length goes along, and an empty password is
// passed as length 0.
void cNetworkManager::SetClusterPassword(const std::string& password, bool save) {
    SetDefaultClusterPassword(password, save);
    if (mIsServer && mPeer)
        mPeer->SetIncomingPassword(mClusterPassword.data(), static_cast<int>(mClusterPassword.size()));
}

// Changes the setting and its document but leaves a running peer's connection limit alone.
// AssignMaxPlayers does the reverse.
void cNetworkManager::SetDefaultMaxPlayers(int32_t count) {
    if (count == mMaxPlayers) return;
    mMaxPlayers = count;
    WriteSetting(GetClusterIni(), "GAMEPLAY", "max_players", std::to_string(static_cast<uint32_t>(count)));
}

// Replaces a count of 0 by 4 in the member itself, so later readers of the member see 4 as well.
// Nothing is written to the document.
int32_t cNetworkManager::GetDefaultMaxPlayers() {
    if (mMaxPlayers == 0) mMaxPlayers = 4;
    return mMaxPlayers;
}

// The early return lets ReadSettings call this with the value it has just read without causing a
// save.
void cNetworkManager::SetPvp(bool pvp) {
    if (pvp == mPvp) return;
    mPvp = pvp;
    WriteSetting(GetClusterIni(), "GAMEPLAY", "pvp", pvp ? "true" : "false");
}

void cNetworkManager::SetVoteEnabled(bool enabled) {
    if (enabled == mVoteEnabled) return;
    mVoteEnabled = enabled;
    WriteSetting(GetClusterIni(), "GAMEPLAY", "vote_enabled", enabled ? "true" : "false");
}

void cNetworkManager::SetLanOnly(bool lanOnly) {
    if (lanOnly == mLanOnly) return;
    mLanOnly = lanOnly;
    WriteSetting(GetClusterIni(), "NETWORK", "lan_only_cluster", lanOnly ? "true" : "false");
}

// An explicit "false" in the server's document is respected; a missing key is taken as leave to
// switch encoding on. The write also works on a dedicated server, because WriteSetting holds back
// the cluster's document and not the server's own.
void cNetworkManager::TryDefaultEncodeUserPath() {
    IniFile* server = GetServerIni();
    if (mEncodeUserPath || !server) return;
    const char* current = server->GetValue("ACCOUNT", "encode_user_path", nullptr);
    if (current && ToLower(current) == "false") return;
    NET_LOG("Auto-enabling encoded user paths");
    mEncodeUserPath = true;
    WriteSetting(server, "ACCOUNT", "encode_user_path", "true");
}

void cNetworkManager::SetMaxIncomingConnections(bool unlimited) {
    if (!mPeer) return;
    mPeer->SetMaximumIncomingConnections(unlimited ? 65535 : IncomingLimit(mMaxPlayers));
}

// A request the friends service does not allow ends as false, without an error to the caller.
void cNetworkManager::SetFriendsOnly(bool friendsOnly) {
    mFriendsOnly = friendsOnly && mFriendsService->AllowsFriendsOnlyGames();
}

// Without a cluster document the name is not even kept in memory, unlike the description, which is
// stored first and then offered for writing.
void cNetworkManager::SetDefaultServerName(const std::string& name) {
    const std::string trimmed = CleanControlCharacters(name);
    IniFile* cluster = GetClusterIni();
    if (trimmed == mClusterName || !cluster) return;
    mClusterName = trimmed;
    WriteSetting(cluster, "NETWORK", "cluster_name", trimmed);
}

// Makes up a name the first time one is needed. It goes through the setter, so it is kept in the
// member and offered to the document, and later calls return the same name even if the user's name
// has changed since.
const std::string& cNetworkManager::GetDefaultServerName() {
    if (mClusterName.empty()) {
        const std::string owner =
            GetAccountClient().GetClientToken().empty() ? kPlaceholderPersonName : GetLocalUserName();
        SetDefaultServerName(owner + "'s World");
    }
    return mClusterName;
}

void cNetworkManager::SetDefaultServerDescription(const std::string& description) {
    const std::string trimmed = CleanControlCharacters(description);
    if (trimmed == mClusterDescription) return;
    mClusterDescription = trimmed;
    WriteSetting(GetClusterIni(), "NETWORK", "cluster_description", trimmed);
}

// The mode is normalised before the comparison, so another spelling that normalises to the current
// mode is not a change.
void cNetworkManager::SetDefaultGameMode(const std::string& mode) {
    std::string cleaned = CleanControlCharacters(mode);
    cServerListing::NormaliseGameMode(cleaned);
    if (cleaned == mGameMode) return;
    mGameMode = cleaned;
    // The dedicated server changes its mode silently.
    if (!mDedicated) WriteSetting(GetClusterIni(), "GAMEPLAY", "game_mode", cleaned);
}

void cNetworkManager::SetServerPlaystyle(const std::string& playstyle) {
    std::string cleaned = CleanControlCharacters(playstyle);
    cServerListing::NormalisePlaystyle(cleaned);
    mServerPlaystyle = cleaned;
}

uint64_t cNetworkManager::ClanIDToSteamID(uint64_t clanId) {
    constexpr uint64_t kGroupBits = 0x0170000000000000ull;
    if (clanId == 0) return 0;
    // The short id must fit in 32 bits, because the group bits are placed above them: 5 becomes
    // 0x0170000000000005. An id that already carries those bits is refused, not passed through.
    if (clanId > 0xFFFFFFFFull || (clanId & kGroupBits)) {
        NET_LOG("Invalid clan ID: %" PRIu64, clanId);
        return 0;
    }
    return clanId | kGroupBits;
}

// An id of 0 and one that ClanIDToSteamID refuses both lead to an empty clan, which forces both
// flags to false. Each of the three values is compared and written separately, so only real
// changes reach the document.
void cNetworkManager::SetDefaultClanInfo(uint64_t clanId, bool clanOnly, bool clanAdmins) {
    const uint64_t steamId = ClanIDToSteamID(clanId);
    NetID clan;
    if (steamId != 0) clan.FromSteamID(steamId);
    IniFile* cluster = GetClusterIni();
    bool changed = false;
    if (clan != mClanID) {
        changed = true;
        mClanID.Assign(clan);
        // The short id is written, not the converted one, since ReadSettings converts it again.
        // For an empty clan the text is "0".
        WriteSetting(cluster, "STEAM", "steam_group_id", std::to_string(clan.IsEmpty() ? 0 : clanId));
    }
    // The flags count only with a clan.
    const bool only = clanOnly && !clan.IsEmpty();
    const bool admins = clanAdmins && !clan.IsEmpty();
    if (only != mClanOnly) {
        changed = true;
        mClanOnly = only;
        WriteSetting(cluster, "STEAM", "steam_group_only", only ? "true" : "false");
    }
    if (admins != mClanAdmins) {
        changed = true;
        mClanAdmins = admins;
        WriteSetting(cluster, "STEAM", "steam_group_admins", admins ? "true" : "false");
    }
    // Nothing of the cluster's is written here; the server's own documents are saved.
    if (changed && mDedicated)
        if (IniFileSet* inis = GetIniFileSet()) inis->SaveAll();
}

// Takes effect on the running peer at once and is not written to the cluster's document.
void cNetworkManager::AssignMaxPlayers(int32_t count) {
    mMaxPlayers = count;
    if (mPeer) mPeer->SetMaximumIncomingConnections(IncomingLimit(count));
}

// The current cluster has to be set before the loads, as neither of them is given a path. The
// members still hold the former slot's settings afterwards, until ReadSettings runs.
void cNetworkManager::SetClusterSlot(uint32_t slot) {
    mClusterSlot = slot;
    PersistentStorage::SetCurrentCluster(PersistentStorage::GetClusterPath(slot, false, false));
    if (IniFileSet* inis = GetIniFileSet()) {
        inis->LoadClusterIni();
        inis->LoadServerIni();
    }
}
