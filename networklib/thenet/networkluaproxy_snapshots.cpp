// TheNet's methods that keep the snapshot counter, list and truncate snapshots, gather the local
// user caches and name user folders.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/thenet/sessionscript.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/snapshottruncation.h"
#include "networklib/saves/usersessionserializer.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"

namespace {

// Lets Lua scripts move the snapshot counter, cut a session's saved snapshots back, list them and
// manage cached user sessions. Truncation first works out a target and a lower bound, then builds
// a plan and applies it to either the current save path or a cluster slot. Both listing calls
// share one lookup and one routine that builds the Lua result. Gathering the local caches tries
// several candidate user folders per session, hands the texts found to a Lua callback, and may
// then narrow later searches to encoded folders. Script-supplied session identifiers and shard
// names go through SessionFolders before they become part of a path.
constexpr uint32_t kNewest = UINT32_MAX;
// The client keeps this many cached sessions, newest first, besides those it is asked to keep.
constexpr size_t kCachedSessions = 1000;

// The pointer is dereferenced without a test, so a network manager must exist before any method
// here runs.
cNetworkManager& Net() { return *cNetworkManager::Get(); }

// GetCurrentSnapshot() -> number
int GetCurrentSnapshot(NetworkLuaProxy&, lua_State* L) {
    lua_pushnumber(L, Net().GetSnapshotCounter().GetCurrent());
    return 1;
}

// SetCurrentSnapshot(number): a secondary world follows its master's number.
int SetCurrentSnapshot(NetworkLuaProxy&, lua_State* L) {
    const uint32_t snapshot = CheckBits32(L, 1);
    cNetworkManager& net = Net();
    // In any role but secondary the call does nothing and raises no error. Numbers 0 and 1 are
    // ignored too, so a secondary keeps its own counter until its master reports at least 2.
    if (net.GetShardManager().GetRole() == cShardManager::kSecondary && snapshot > 1)
        net.GetSnapshotCounter().SetCurrent(snapshot);
    return 0;
}

// IncrementSnapshot()
int IncrementSnapshot(NetworkLuaProxy&, lua_State*) {
    // Only a server advances the counter; elsewhere the call is a silent no-op.
    if (Net().IsServer()) Net().GetSnapshotCounter().Increment();
    return 0;
}

// The kept range of a truncation asked for with n, or none when n does not apply here.
struct TruncationRange {
    // The snapshot to go back to; it is handed both to the planning and to the applying step.
    uint32_t target;
    uint32_t lower;
    // Whether the plan may recover the target snapshot when the world does not have it.
    bool recovery;
};

// The sign of n picks the meaning: negative counts back from the current snapshot, zero trims
// around the current one, and positive names a snapshot outright. An empty result tells the caller
// to leave the disk untouched.
std::optional<TruncationRange> RangeFor(cNetworkManager& net, int64_t n) {
    const cSnapshotCounter& counter = net.GetSnapshotCounter();
    const uint32_t current = counter.GetCurrent();
    const bool active = net.IsInNetworkGame();
    if (n < 0) {
        // Back n snapshots (at most the kept count) from the current one.
        if (!active) return std::nullopt;
        // Adding 1 before negating keeps the lowest int64 from overflowing: n = -3 gives -(-2) + 1
        // = 3. The minimum then caps the step at the counter's maximum.
        const uint64_t back = std::min<uint64_t>(static_cast<uint64_t>(-(n + 1)) + 1, counter.GetMaxSnapshots());
        // Comparing before subtracting keeps the unsigned result from wrapping below 1. With
        // current 10 and back 3, 4 < 10 gives target 7; with current 2 and back 5, 6 < 2 fails and
        // the target is 1.
        const uint32_t target = back + 1 < current ? static_cast<uint32_t>(current - back) : 1;
        uint32_t lower = counter.GetLowestKept(current);
        // Going back keeps one snapshot more at the low end than the n == 0 case does, but the
        // bound never drops below 1.
        if (lower > 1) --lower;
        return TruncationRange{target, lower, false};
    }
    if (n == 0) {
        if (!net.IsServer()) return std::nullopt;
        return TruncationRange{current, counter.GetLowestKept(current), false};
    }
    // A number beyond 32 bits is clamped to the largest uint32_t instead of wrapping round to a
    // small, wrong snapshot.
    const uint32_t target = SaturatingCast<uint32_t>(n);
    // A secondary world rolls back to its master's snapshot, recovering one when it has none.
    if (active) {
        if (net.GetShardManager().GetRole() != cShardManager::kSecondary) return std::nullopt;
        // The lower bound is taken from the target and not from this world's own counter, because
        // the master's number decides which range counts here.
        return TruncationRange{target, counter.GetLowestKept(target), true};
    }
    // Outside a network game the range reaches down to snapshot 1, so no older snapshot falls
    // below the lower bound.
    return TruncationRange{target, 1, false};
}

// TruncateSnapshots(identifier, n?)
int TruncateSnapshots(NetworkLuaProxy&, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 1);
    const int64_t n = OptInt64(L, 2, 0);
    cNetworkManager& net = Net();
    // A client leaves before any range is worked out, so the n > 0 case outside a game cannot be
    // reached by one.
    if (net.IsClient()) return 0;
    const std::optional<TruncationRange> range = RangeFor(net, n);
    if (!range) return 0;
    const std::optional<std::string> folder = SessionFolders::Named(identifier);
    if (!folder) return 0;
    const SnapshotLocation location = SnapshotLocation::SavePath();
    const SnapshotTruncationPlan plan =
        PlanSnapshotTruncation(location, *folder, range->target, range->lower, range->recovery);
    // The plan is complete before anything is applied, and both steps must get the same location
    // and target.
    ApplySnapshotTruncation(location, plan, range->target);
    return 0;
}

// TruncateSnapshotsInClusterSlot(slot, shard, identifier, target)
int TruncateSnapshotsInClusterSlot(NetworkLuaProxy&, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const char* shard = luaL_checkstring(L, 2);
    const char* identifier = luaL_checkstring(L, 3);
    const uint32_t target = CheckBits32(L, 4);
    // This works on a slot's files only while no network game is running. The shard name is
    // checked here because it becomes part of the slot's location below.
    if (Net().IsInNetworkGame() || !SessionFolders::IsAllowedName(shard, "shard name")) return 0;
    const std::optional<std::string> folder = SessionFolders::Named(identifier);
    if (!folder) return 0;
    // A cave restores the snapshot it lacks; the master is the one every other world follows.
    const bool recovery = std::string(shard) != "Master";
    const SnapshotLocation location = SnapshotLocation::ClusterSlot(slot, shard);
    const SnapshotTruncationPlan plan = PlanSnapshotTruncation(location, *folder, target, 1, recovery);
    ApplySnapshotTruncation(location, plan, target);
    return 0;
}

// Leaves two values on the Lua stack, the list and the flag, hence the return of 2. The outer
// table is presized from the entry count.
int PushSnapshotList(lua_State* L, const std::vector<SnapshotEntry>& entries, bool more) {
    lua_createtable(L, static_cast<int>(entries.size()), 0);
    int index = 0;
    for (const SnapshotEntry& entry : entries) {
        lua_createtable(L, 0, 3);
        lua_pushnumber(L, entry.snapshot_id);
        lua_setfield(L, -2, "snapshot_id");
        lua_pushlstring(L, entry.world_file.data(), entry.world_file.size());
        lua_setfield(L, -2, "world_file");
        // An entry without a user file gets no such field, so scripts read nil and not an empty
        // string.
        if (!entry.user_file.empty()) {
            lua_pushlstring(L, entry.user_file.data(), entry.user_file.size());
            lua_setfield(L, -2, "user_file");
        }
        // Counting up before the store makes the list start at 1, as Lua arrays do; the store also
        // pops the entry, leaving the outer table on top for the next round.
        lua_rawseti(L, -2, ++index);
    }
    lua_pushboolean(L, more);
    return 2;
}

// A rejected identifier yields an empty list with more set to false, so scripts get a normal
// result and not an error.
std::vector<SnapshotEntry> List(const SnapshotLocation& location, const char* identifier, int32_t max, bool& more) {
    std::vector<SnapshotEntry> entries;
    more = false;
    if (const std::optional<std::string> folder = SessionFolders::Named(identifier))
        more = ListSessionSnapshots(location, *folder, std::string(), entries, max);
    return entries;
}

// ListSnapshots(identifier, flag, max?) -> {{snapshot_id, world_file}, ...}, more
int ListSnapshots(NetworkLuaProxy&, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 1);
    luaL_checkboolean(L, 2);
    const int32_t max = OptInt32(L, 3, -1);
    bool more = false;
    const std::vector<SnapshotEntry> entries = List(SnapshotLocation::SavePath(), identifier, max, more);
    return PushSnapshotList(L, entries, more);
}

// ListSnapshotsInClusterSlot(slot, shard, identifier, flag, max?) -> {{snapshot_id, world_file}, ...}, more
int ListSnapshotsInClusterSlot(NetworkLuaProxy&, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const char* shard = luaL_checkstring(L, 2);
    const char* identifier = luaL_checkstring(L, 3);
    luaL_checkboolean(L, 4);
    const int32_t max = OptInt32(L, 5, -1);
    bool more = false;
    std::vector<SnapshotEntry> entries;
    // A refused shard name leaves entries empty, and the script still receives an empty table and
    // false.
    if (SessionFolders::IsAllowedName(shard, "shard name"))
        entries = List(SnapshotLocation::ClusterSlot(slot, shard), identifier, max, more);
    return PushSnapshotList(L, entries, more);
}

// One user folder to look for a local user's cache in.
struct CacheCandidate {
    // Only the part that follows a session's folder; the gathering loop puts "session/" and the
    // session name in front of it.
    std::string folder;
    // True when the user id stands in the folder name unencoded.
    bool plain;
};

// The order is the order of preference, since the search stops at the first folder that holds a
// snapshot: encoded before plain, and within each the logged-in account before the offline id.
// That makes up to four candidates, or one when nobody is logged in and the encoded-cache mark is
// set.
std::vector<CacheCandidate> CacheCandidates(const cNetworkManager& net) {
    const AccountClient& account = GetAccountClient();
    const bool loggedIn = account.IsLoggedIn();
    const std::string online = loggedIn ? account.GetUserID() : std::string();
    const std::string offline = SessionScript::ChosenUserID(net, false);
    std::vector<CacheCandidate> candidates;
    auto add = [&](const std::string& user, bool plain) {
        CacheCandidate candidate{std::string(), plain};
        SessionFolders::AppendUser(candidate.folder, user, !plain);
        candidates.push_back(std::move(candidate));
    };
    if (loggedIn) add(online, false);
    add(offline, false);
    if (!SessionScript::IsEncodedUserCacheSet()) {
        if (loggedIn) add(online, true);
        add(offline, true);
    }
    return candidates;
}

// Storage callback whose last argument is really the caller's optional string. On a failed load,
// an empty file or data that does not deserialize it stays unset, which is how the caller tells
// that there is no text.
void OnLocalUserSessionLoaded(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t,
                              void* text) {
    // The size is signed, so it must be known to be positive before the cast to unsigned below.
    if (!success || size <= 0) return;
    RakNet::BitStream stream =
        RakNet::BitStream::ReadOnlyView(data, RakNet::BitStream::BytesToBits(static_cast<uint32_t>(size)));
    UserSessionData session;
    if (!UserSessionSerializer::Deserialize(stream, session)) return;
    *static_cast<std::optional<std::string>*>(text) = std::move(session.text);
}

// Each cached session's newest user record, by session folder name; false when the client keeps
// no session at all.
bool GatherLocalUserSessions(std::map<std::string, std::string>& texts, bool& plainUsed) {
    const std::string sessions = PersistentStorage::GetSavePath() + "session/";
    std::vector<std::string> names;
    FileUtil::ListDirectory(sessions, names, FileUtil::kEntryFolder, false);
    if (names.empty()) return false;
    const std::vector<CacheCandidate> candidates = CacheCandidates(Net());
    const SnapshotLocation location = SnapshotLocation::SavePath();
    for (const std::string& name : names) {
        for (const CacheCandidate& candidate : candidates) {
            const std::string folder = "session/" + name + candidate.folder;
            // The search spans 1 up to kNewest, which serves as an open upper bound and not as a
            // real snapshot number.
            const std::optional<uint32_t> newest = GetSessionSnapshotFile(folder, 1, kNewest);
            if (!newest) continue;
            // Noted before the load, so a plain folder counts as in use even when its record turns
            // out to be unreadable.
            plainUsed = plainUsed || candidate.plain;
            std::optional<std::string> text;
            StorageCallback loaded{nullptr, OnLocalUserSessionLoaded};
            // The callback gets the address of a local that is read on the next line, so this
            // relies on the load being finished when the call returns.
            location.Load(SnapshotPath(folder, *newest), &loaded, 0, &text);
            if (text) texts.emplace(name, std::move(*text));
            // The first folder with a snapshot settles the session, even if its record gave no
            // text; later candidates are not tried.
            break;
        }
    }
    return true;
}

// DeserializeAllLocalUserSessions(callback) -> started
int DeserializeAllLocalUserSessions(NetworkLuaProxy& self, lua_State* L) {
    if (!lua_isfunction(L, 1)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::map<std::string, std::string> texts;
    bool plainUsed = false;
    if (!GatherLocalUserSessions(texts, plainUsed)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The function is copied to the top first and the table pushed after it, the order a Lua call
    // with one argument expects. The callback runs before this method returns, and gets an empty
    // table when sessions exist but none gave a text.
    lua_pushvalue(L, 1);
    lua_createtable(L, 0, static_cast<int>(texts.size()));
    for (const auto& [name, text] : texts) {
        lua_pushlstring(L, text.data(), text.size());
        lua_setfield(L, -2, name.c_str());
    }
    self.GetSimulation()->CallLua(1, 0);
    // Every cache found sits in an encoded folder: from now on only those are looked at.
    if (!plainUsed) SessionScript::SetEncodedUserCache();
    lua_pushboolean(L, 1);
    return 1;
}

// CleanupSessionCache(keep?)
int CleanupSessionCache(NetworkLuaProxy&, lua_State* L) {
    std::set<std::string> keep;
    if (lua_istable(L, 1)) {
        // The value is popped in the loop's own step, so the continue below pops it too and leaves
        // the key that lua_next needs.
        for (lua_pushnil(L); lua_next(L, 1) != 0; lua_pop(L, 1)) {
            const int type = lua_type(L, -1);
            if (type != LUA_TSTRING && type != LUA_TNUMBER) continue;
            size_t length = 0;
            const char* name = lua_tolstring(L, -1, &length);  // converts the value, never the key
            keep.emplace(name, length);
        }
    }
    const std::string sessions = PersistentStorage::GetSavePath() + "session/";
    FileUtil::TimeOrderedNames byTime;
    FileUtil::ListDirectoryByTime(sessions, byTime, FileUtil::kEntryFolder);
    size_t seen = 0;
    for (const auto& [time, name] : byTime) {
        // Sessions to keep still count towards the limit. With 1005 folders, the 1001st to 1005th
        // are up for deletion; if two of those are in the keep set, three are deleted.
        if (++seen > kCachedSessions && !keep.count(name)) FileUtil::DeleteDirectory(sessions + name);
    }
    return 0;
}

// EncodeUserPath(userId) -> "/" + encoded folder
int EncodeUserPath(NetworkLuaProxy&, lua_State* L) {
    const char* user = luaL_checkstring(L, 1);
    std::string path;
    SessionFolders::AppendEncodedUser(path, user);
    lua_pushlstring(L, path.data(), path.size());
    return 1;
}

// SetClientCacheSessionIdentifier(identifier)
int SetClientCacheSessionIdentifier(NetworkLuaProxy&, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 1);
    cNetworkManager& net = Net();
    // On anything but a client, or with an empty or disallowed identifier, the earlier value stays
    // and the script is not told.
    if (net.IsClient() && *identifier && SessionFolders::IsAllowedIdentifier(identifier))
        net.SetClientCacheSessionIdentifier(identifier);
    return 0;
}

// TryDefaultEncodeUserPath() -> encoded
int TryDefaultEncodeUserPath(NetworkLuaProxy&, lua_State* L) {
    cNetworkManager& net = Net();
    net.TryDefaultEncodeUserPath();
    // Read after the attempt above, so the answer reflects its outcome. A process that is not a
    // server reports true whatever the setting.
    lua_pushboolean(L, net.GetEncodeUserPath() || !net.IsServer());
    return 1;
}

// Pairs the name scripts use with its function; a new method in this group needs an entry here to
// be part of the span returned below.
constexpr NetworkLuaProxy::Method kSnapshotMethods[] = {
    {"TryDefaultEncodeUserPath", &TryDefaultEncodeUserPath},
    {"GetCurrentSnapshot", &GetCurrentSnapshot},
    {"SetCurrentSnapshot", &SetCurrentSnapshot},
    {"IncrementSnapshot", &IncrementSnapshot},
    {"TruncateSnapshots", &TruncateSnapshots},
    {"TruncateSnapshotsInClusterSlot", &TruncateSnapshotsInClusterSlot},
    {"ListSnapshots", &ListSnapshots},
    {"ListSnapshotsInClusterSlot", &ListSnapshotsInClusterSlot},
    {"DeserializeAllLocalUserSessions", &DeserializeAllLocalUserSessions},
    {"CleanupSessionCache", &CleanupSessionCache},
    {"EncodeUserPath", &EncodeUserPath},
    {"SetClientCacheSessionIdentifier", &SetClientCacheSessionIdentifier},
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so holding on to it is
// fine.
std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::SnapshotMethods() { return kSnapshotMethods; }
