// TheNet's methods that name, write, read and delete the saved world and user sessions. Every
// load and write completes (and calls its script callback) before the method returns, except a
// world save that waits in a zipped shard's archive, for the end of its world save or for another
// holder of the archive (a file of the shard being sent to a joining player): its callbacks are
// called once the archive's write has decided it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/saves/savelocation.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/thenet/sessionscript.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/usersessionserializer.h"
#include "simlib/entityluaproxy.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/recordedmaps.h"
#include "simlib/scriptglobals.h"
#include "simlib/simulation.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "transport/bitstream.h"

namespace {

constexpr uint32_t kNewest = UINT32_MAX;
constexpr const char* kMetaSuffix = ".meta";
constexpr const char* kBadArgument = "Bad argument supplied.";

cNetworkManager& Net() { return *cNetworkManager::Get(); }

// A save refused before anything was written: the caller hears false, and a count of failed
// saves (a shutdown's) takes it like a failed write.
bool Refused() {
    PersistentStorage::CountFailedSave();
    return false;
}

// Writes a companion text (a snapshot's metadata) and its terminating zero byte under the save
// path, without telling anyone; a text too long for one file is refused.
void SaveMetadata(const std::string& name, const std::string& text) {
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        Refused();
        return;
    }
    SnapshotLocation::SavePath().Save(name, text.c_str(), static_cast<int32_t>(text.size() + 1), nullptr, 0, nullptr);
}

void PushPath(lua_State* L, const std::string& folder, uint32_t snapshot) {
    const std::string path = SnapshotPath(folder, snapshot);
    lua_pushlstring(L, path.data(), path.size());
}

// What the storage made of one write, and the full path it used.
struct StoredWrite {
    bool stored = false;
    std::string path;
};

// What became of a write under the save path: taken when it is on disk or waits in the archive of
// a world save, whose write decides its fate.
struct SavedWrite {
    bool taken = false;
    std::shared_ptr<const WaitingWriteFate> waiting;  // set while it waits
};

void OnStored(void* target, bool success, const char* path, const uint8_t*, int32_t, int32_t, void*) {
    auto& write = *static_cast<StoredWrite*>(target);
    write.stored = success;
    write.path = path;
}

// Writes the bytes under the save path. Inside a world save a write to a zipped shard waits in
// its shared archive, which is written once, at the save's end: writing it for the world and
// again for every player's record would rewrite the whole shard each time.
SavedWrite Save(const std::string& name, const void* data, int32_t size) {
    StoredWrite write;
    StorageCallback stored{&write, OnStored};
    SnapshotLocation::SavePath().Save(name, data, size, &stored, 0, nullptr);
    if (!write.stored) return {};
    return {true, PersistentStorage::FateOfWaitingWrite(write.path)};
}

// One user-session load: its callback, and whether the callback's answer was not an entity
// where one was due (raised once the load has returned).
struct UserSessionLoad {
    Simulation* sim;
    int ref;
    bool badResult = false;
};

void OnUserSessionLoaded(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    auto& load = *static_cast<UserSessionLoad*>(target);
    if (load.ref == SessionScript::kNoCallback || !load.sim || !load.sim->GetLuaState()) return;
    bool ok = success;
    UserSessionData session;
    if (ok && size > 0) {
        RakNet::BitStream stream =
            RakNet::BitStream::ReadOnlyView(data, RakNet::BitStream::BytesToBits(static_cast<uint32_t>(size)));
        ok = UserSessionSerializer::Deserialize(stream, session);
    }
    lua_State* L = load.sim->GetLuaState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, load.ref);
    luaL_unref(L, LUA_REGISTRYINDEX, load.ref);
    if (!ok) {
        lua_pushboolean(L, 0);
        load.sim->CallLua(1, 0);
        return;
    }
    lua_pushboolean(L, 1);
    lua_pushlstring(L, session.text.data(), session.text.size());
    if (!load.sim->CallLua(2, 1)) return;
    // The map data is the player's explored map: its reader, the map explorer of the entity the
    // callback answers with, does not exist yet.
    if (session.mapDataLength != 0 && !lua_isnil(L, -1) && !LuaBinder<EntityLuaProxy>::To(L, -1)) load.badResult = true;
    lua_pop(L, 1);
}

void LoadUserSession(UserSessionLoad& load, const std::optional<uint32_t>& slot, const char* shard,
                     const std::string& path) {
    StorageCallback loaded{&load, OnUserSessionLoaded};
    PersistentStorage* storage = GetPersistentStorage();
    if (!storage) {
        loaded.Call(false, path, nullptr, 0, 0, nullptr);
    } else if (slot) {
        storage->GetPersistentStringInClusterSlot(*slot, shard, path, &loaded, 0, nullptr);
    } else {
        storage->GetPersistentString(PersistentStorage::GetSavePath(), path, &loaded, 0, nullptr);
    }
}

// GetWorldSessionFile(identifier) -> path | nil
int GetWorldSessionFile(NetworkLuaProxy&, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 1);
    cSnapshotCounter& counter = Net().GetSnapshotCounter();
    const std::optional<std::string> folder = SessionFolders::Named(identifier);
    const std::optional<uint32_t> newest = folder ? GetSessionSnapshotFile(*folder, 1, kNewest) : std::nullopt;
    if (!newest) {
        // A new world: its first save writes snapshot 2.
        counter.Reset();
        counter.Increment();
        return 0;
    }
    counter.SetCurrent(*newest);
    PushPath(L, *folder, *newest);
    return 1;
}

// GetWorldSessionFileInClusterSlot(slot, shard, identifier) -> path | nil
int GetWorldSessionFileInClusterSlot(NetworkLuaProxy&, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const char* shard = luaL_checkstring(L, 2);
    const char* identifier = luaL_checkstring(L, 3);
    if (!SessionFolders::IsAllowedName(shard, "shard name")) return 0;
    const std::optional<std::string> folder = SessionFolders::Named(identifier);
    if (!folder) return 0;
    const std::optional<uint32_t> newest = GetSessionSnapshotFileInClusterSlot(slot, shard, *folder, 1, kNewest);
    if (!newest) return 0;
    PushPath(L, *folder, *newest);
    return 1;
}

// GetLocalClientUserSessionFile() -> path | nil
int GetLocalClientUserSessionFile(NetworkLuaProxy&, lua_State* L) {
    const cNetworkManager& net = Net();
    const std::string user = net.GetLocalUserID();
    if (user.empty()) return 0;
    const std::string& cache = net.GetClientCacheSessionIdentifier();
    const bool ownCache = !net.IsServer() && !cache.empty() && cache != net.GetSessionIdentifier();
    std::optional<std::string> folder = ownCache ? SessionFolders::Local(net) : SessionFolders::Current(net);
    if (!folder) return 0;
    if (net.IsServer()) {
        SessionFolders::AppendServerAwareUser(net, *folder, user);
    } else {
        SessionFolders::AppendUser(*folder, user, SessionScript::IsEncodedUserCacheSet());
    }
    const std::optional<uint32_t> newest = GetSessionSnapshotFile(*folder, 1, kNewest);
    if (!newest) return 0;
    const std::string path = SnapshotPath(*folder, *newest);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "account_session_path final %s", path.c_str());
    lua_pushlstring(L, path.data(), path.size());
    return 1;
}

// GetUserSessionFile(identifier, userId?, online, encode?) -> path | nil
int GetUserSessionFile(NetworkLuaProxy&, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 1);
    const bool given = !lua_isnoneornil(L, 2);
    const char* givenUser = given ? luaL_checkstring(L, 2) : nullptr;
    const bool online = !given && luaL_checkboolean(L, 3);
    const bool encode = !given && luaL_optboolean(L, 4, 0);
    const cNetworkManager& net = Net();
    const std::string user = given ? givenUser : SessionScript::ChosenUserID(net, online);
    if (user.empty()) return 0;
    std::optional<std::string> folder = SessionFolders::Named(identifier);
    if (!folder) return 0;
    uint32_t highest = kNewest;
    if (given) {
        SessionFolders::AppendServerAwareUser(net, *folder, user);
    } else {
        // The player's record that goes with the world's newest snapshot.
        const std::optional<uint32_t> world = GetSessionSnapshotFile(*folder, 1, kNewest);
        if (!world) return 0;
        highest = *world;
        SessionFolders::AppendUser(*folder, user, encode);
    }
    // Snapshot 1 never holds a player.
    const std::optional<uint32_t> record = GetSessionSnapshotFile(*folder, 2, highest);
    if (!record) return 0;
    PushPath(L, *folder, *record);
    return 1;
}

// GetUserSessionFileInClusterSlot(slot, shard, identifier, highest?, online, encode?) -> path | nil
int GetUserSessionFileInClusterSlot(NetworkLuaProxy&, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const char* shard = luaL_checkstring(L, 2);
    const char* identifier = luaL_checkstring(L, 3);
    const int64_t highestArg = OptInt64(L, 4, -1);
    const bool online = luaL_checkboolean(L, 5);
    const bool encode = luaL_optboolean(L, 6, 0);
    const uint32_t highest = highestArg < 0 ? kNewest : SaturatingCast<uint32_t>(highestArg);
    const std::string user = SessionScript::ChosenUserID(Net(), online);
    if (user.empty() || !SessionFolders::IsAllowedName(shard, "shard name")) return 0;
    std::optional<std::string> folder = SessionFolders::Named(identifier);
    if (!folder) return 0;
    SessionFolders::AppendUser(*folder, user, encode);
    const std::optional<uint32_t> record = GetSessionSnapshotFileInClusterSlot(slot, shard, *folder, 2, highest);
    if (!record) return 0;
    PushPath(L, *folder, *record);
    return 1;
}

// GetPlayerSaveLocationInClusterSlot(slot, identifier, online, encode?) -> shard name, snapshot | nil
int GetPlayerSaveLocationInClusterSlot(NetworkLuaProxy&, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const char* identifier = luaL_checkstring(L, 2);
    const bool online = luaL_checkboolean(L, 3);
    const bool encode = luaL_optboolean(L, 4, 0);
    const std::string user = SessionScript::ChosenUserID(Net(), online);
    if (user.empty()) return 0;
    const std::optional<std::string> folder = SessionFolders::Named(identifier);
    if (!folder) return 0;
    const std::optional<uint32_t> world = GetSessionSnapshotFileInClusterSlot(slot, "Master", *folder, 1, kNewest);
    if (!world) return 0;
    std::string path = *folder;
    SessionFolders::AppendUser(path, user, encode);
    path += "/savelocation";
    cSaveLocation record;
    SnapshotLocation::ClusterSlot(slot, "Master").LoadSaveLocation(path, record);
    lua_pushstring(L, record.GetShardId(*world) == cSaveLocation::kMasterShard ? "Master" : "Caves");
    lua_pushnumber(L, *world);
    return 2;
}

// Each world-save method first tells the snapshots of a world save that never ended (a script
// error broke it) what became of them, now that the end of its script call wrote the archive.
void TellDecidedSnapshots(NetworkLuaProxy& self) { self.GetWaitingSnapshots().CallDecided(); }

// StartWorldSave()
int StartWorldSave(NetworkLuaProxy& self, lua_State*) {
    TellDecidedSnapshots(self);
    PersistentStorage::HoldSharedArchive();
    return 0;
}

// EndWorldSave(ended?) -> true when what the save left waiting in the shard's archive is on disk
// now (or nothing waited); false when it is lost (the archive could not be written, or no world
// save was open); nil while it still waits, because another holder has the archive in hand (a
// file of the shard being sent to a joining player): the archive is written when that one lets
// go. ended, a function, is called once with the outcome, true or false: before the method
// returns when it is decided, else once the archive's write has decided it.
int EndWorldSave(NetworkLuaProxy& self, lua_State* L) {
    const int ref = SessionScript::TakeCallback(L, 1);
    const std::shared_ptr<const WaitingWriteFate> fate = PersistentStorage::DropSharedArchive();
    TellDecidedSnapshots(self);
    const uint8_t outcome = fate->outcome;
    if (outcome == WaitingWriteFate::kWaiting) {
        self.GetWaitingSnapshots().Add(self.GetSimulation(), ref, fate);
        lua_pushnil(L);
        return 1;
    }
    SessionScript::CallCallback(self.GetSimulation(), ref, outcome == WaitingWriteFate::kLanded);
    lua_pushboolean(L, outcome == WaitingWriteFate::kLanded);
    return 1;
}

bool SaveWorld(NetworkLuaProxy& self, lua_State* L, const char* identifier, const char* metadata) {
    cNetworkManager& net = Net();
    if (!net.IsInNetworkGame()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to serialize world session, already disconnected");
        return Refused();
    }
    if (!net.IsServer()) return Refused();
    const std::string text = SerializeLuaSaveData(L, 1);
    if (text.empty()) return Refused();
    cSnapshotCounter& counter = net.GetSnapshotCounter();
    std::optional<std::string> folder;
    if (!net.GetSessionIdentifier().empty() && net.GetSessionIdentifier() == identifier) {
        folder = SessionFolders::Current(net);
    } else if ((folder = SessionFolders::Named(identifier))) {
        SessionFolders::Ensure(PersistentStorage::GetSavePath() + *folder);
        // Another session's folder: its next snapshot follows its newest, so none is overwritten.
        const std::optional<uint32_t> newest = GetSessionSnapshotFile(*folder, 1, kNewest);
        counter.Reset();
        if (newest) counter.SetCurrent(*newest);
        counter.Increment();
    }
    if (!folder || text.size() >= static_cast<size_t>(INT32_MAX)) return Refused();
    const std::string path = SnapshotPath(*folder, counter.GetCurrent());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Serializing world: %s", path.c_str());
    const int ref = SessionScript::TakeCallback(L, 4);
    if (*metadata) SaveMetadata(path + kMetaSuffix, metadata);
    const SavedWrite saved = Save(path, text.c_str(), static_cast<int32_t>(text.size() + 1));
    // The callback tells whether the snapshot is on disk (a script counts its snapshots by it):
    // one waiting in the world save's archive hears it once the archive's write has decided.
    if (saved.waiting) {
        self.GetWaitingSnapshots().Add(self.GetSimulation(), ref, saved.waiting);
    } else {
        SessionScript::CallCallback(self.GetSimulation(), ref, saved.taken);
    }
    net.SendMessageToBackend("GLR_Saved|" + path);
    return saved.taken;
}

// SerializeWorldSession(data, identifier, _, callback?, metadata?) -> written, or waiting for
// EndWorldSave's write
int SerializeWorldSession(NetworkLuaProxy& self, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 2);
    const char* metadata = luaL_optstring(L, 5, "");
    TellDecidedSnapshots(self);
    const bool written = SaveWorld(self, L, identifier, metadata);
    Net().BackupLogsIfDue();
    lua_pushboolean(L, written);
    return 1;
}

// player: the user's entity whose explored map the record carries (null: none).
bool SaveUser(const std::string& user, std::string_view text, const char* metadata, const Entity* player) {
    const cNetworkManager& net = Net();
    if (!net.IsInNetworkGame()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to serialize user session, already disconnected");
        return Refused();
    }
    // A client keeps its own user's session; the dedicated server keeps sessions only as the server.
    if (!net.IsServer() && (IsDedicatedServer() || user != net.GetLocalUserID())) return Refused();
    const std::optional<std::string> folder = SessionFolders::OwnPlayer(net, user);
    if (!folder) return Refused();
    std::vector<uint8_t> mapData;
    if (const RecordedMaps* maps = FindRecordedMaps(player)) maps->SerializeRecordedMaps(mapData);
    RakNet::BitStream record;
    if (!UserSessionSerializer::Serialize(record, text, mapData)) return Refused();
    SessionFolders::Ensure(PersistentStorage::GetSavePath() + *folder);
    const std::string path = SnapshotPath(*folder, Net().GetSnapshotCounter().GetCurrent());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Serializing user: %s", path.c_str());
    if (*metadata) SaveMetadata(path + kMetaSuffix, metadata);
    return Save(path, record.GetData(), static_cast<int32_t>(record.GetNumberOfBytesUsed())).taken;
}

// SerializeUserSession(userId, text, withoutMap, player?, metadata?) -> written, or waiting for
// EndWorldSave's write
int SerializeUserSession(NetworkLuaProxy&, lua_State* L) {
    const char* user = luaL_checkstring(L, 1);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    const bool withoutMap = luaL_checkboolean(L, 3);
    const char* metadata = luaL_optstring(L, 5, "");
    const cNetworkManager& net = Net();
    // The player's explored map is saved from its entity on the server.
    const Entity* player = nullptr;
    if (net.IsInNetworkGame() && net.IsServer() && !withoutMap && !lua_isnoneornil(L, 4)) {
        const EntityLuaProxy* proxy = LuaBinder<EntityLuaProxy>::To(L, 4);
        if (!proxy) return luaL_error(L, kBadArgument);
        player = proxy->GetEntity();
    }
    lua_pushboolean(L, SaveUser(user, std::string_view(text, length), metadata, player));
    return 1;
}

void DeleteUser(const std::string& user) {
    const cNetworkManager& net = Net();
    if (!net.IsServer() && (IsDedicatedServer() || user != net.GetLocalUserID())) return;
    const std::optional<std::string> folder = SessionFolders::OwnPlayer(net, user);
    if (!folder) return;
    SessionFolders::Ensure(PersistentStorage::GetSavePath() + *folder);
    const std::string path = SnapshotPath(*folder, net.GetSnapshotCounter().GetCurrent());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Deleting user: %s", path.c_str());
    // An empty record is the newest snapshot of a deleted player.
    SnapshotLocation::SavePath().Save(path, "", 0, nullptr, 0, nullptr);
}

// DeleteUserSession(userId)
int DeleteUserSession(NetworkLuaProxy&, lua_State* L) {
    DeleteUser(luaL_checkstring(L, 1));
    return 0;
}

// DeserializeUserSession(path, callback?)
int DeserializeUserSession(NetworkLuaProxy& self, lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    UserSessionLoad load{self.GetSimulation(), SessionScript::TakeCallback(L, 2), false};
    LoadUserSession(load, std::nullopt, nullptr, path);
    return load.badResult ? luaL_error(L, kBadArgument) : 0;
}

// DeserializeUserSessionInClusterSlot(slot, shard?, path, callback?)
int DeserializeUserSessionInClusterSlot(NetworkLuaProxy& self, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const char* shard = lua_isnoneornil(L, 2) ? nullptr : luaL_checkstring(L, 2);
    const char* path = luaL_checkstring(L, 3);
    UserSessionLoad load{self.GetSimulation(), SessionScript::TakeCallback(L, 4), false};
    if (shard && !SessionFolders::IsAllowedName(shard, "shard name")) {
        OnUserSessionLoaded(&load, false, path, nullptr, 0, 0, nullptr);
    } else {
        LoadUserSession(load, slot, shard, path);
    }
    return load.badResult ? luaL_error(L, kBadArgument) : 0;
}

void OnSessionDeleted(void*, bool success, const char* path, const uint8_t*, int32_t, int32_t, void*) {
    if (!success) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to delete session %s", path);
}

// DeleteSession(identifier)
int DeleteSession(NetworkLuaProxy&, lua_State* L) {
    const char* identifier = luaL_checkstring(L, 1);
    if (!*identifier) return 0;
    const std::optional<std::string> folder = SessionFolders::Named(identifier);
    PersistentStorage* storage = GetPersistentStorage();
    if (!folder || !storage) return 0;
    StorageCallback deleted{nullptr, OnSessionDeleted};
    storage->DeleteSaveFolder(PersistentStorage::GetSavePath(), *folder, &deleted, 0, nullptr);
    return 0;
}

// DeleteCluster(slot)
int DeleteCluster(NetworkLuaProxy&, lua_State* L) {
    const uint32_t slot = CheckBits32(L, 1);
    const std::string path = PersistentStorage::GetClusterPath(slot, true, false);
    if (FileUtil::DirectoryExists(path) && !FileUtil::DeleteDirectory(path))
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to delete cluster %s", path.c_str());
    return 0;
}

constexpr NetworkLuaProxy::Method kSessionMethods[] = {
    {"DeleteSession", &DeleteSession},
    {"DeleteCluster", &DeleteCluster},
    {"GetWorldSessionFile", &GetWorldSessionFile},
    {"GetWorldSessionFileInClusterSlot", &GetWorldSessionFileInClusterSlot},
    {"GetLocalClientUserSessionFile", &GetLocalClientUserSessionFile},
    {"GetUserSessionFile", &GetUserSessionFile},
    {"GetUserSessionFileInClusterSlot", &GetUserSessionFileInClusterSlot},
    {"GetPlayerSaveLocationInClusterSlot", &GetPlayerSaveLocationInClusterSlot},
    {"StartWorldSave", &StartWorldSave},
    {"SerializeWorldSession", &SerializeWorldSession},
    {"SerializeUserSession", &SerializeUserSession},
    {"EndWorldSave", &EndWorldSave},
    {"DeserializeUserSession", &DeserializeUserSession},
    {"DeserializeUserSessionInClusterSlot", &DeserializeUserSessionInClusterSlot},
    {"DeleteUserSession", &DeleteUserSession},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::SessionMethods() { return kSessionMethods; }
