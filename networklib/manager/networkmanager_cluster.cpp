// A cluster the client hosts: the cluster's settings files written from the scripts' table, then
// either two dedicated-server child processes (a master world and "Caves") that the client
// supervises through named signals, or the one world hosted in this process. A dedicated server
// asked the same writes the same files and hosts its one world.
#include <lua.hpp>

#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/accountservice.h"
#include "simlib/commandlineoptions.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storeplatform.h"
#include "systemlib/storeugc.h"
#include "systemlib/zippedfolder.h"

namespace {

// Joined straight onto the program folder's path in StartChildServers, so that path has to end
// with its separator. It is used only while SetDedicatedServerProgram has given no program.
constexpr char kChildProgramName[] = "gloamreach_dedicated_server_nullrenderer_x64";

// The scripts' arguments of TheSystemService:StartDedicatedServers.
struct HostingArguments {
    uint32_t slot = 0;
    // True asks for two worlds, Master and Caves; false for Master alone.
    bool sharded = false;
    bool encodeUserPaths = false;
    bool noSave = false;
    bool cloud = false;
    // Handed to IsPathInZippedFolder as the default for whether a shard folder is an archive.
    bool zippedDefault = false;
};

// Reads by absolute stack positions, so the binding's arguments must still lie at the bottom of
// the stack; StartHosting and WriteClusterFiles each call it on the same stack. Position 3 is the
// settings table, which the callers read themselves. lua_toboolean gives 0 for a position that
// holds nothing, so a flag left off the end of the call counts as false.
HostingArguments ReadHostingArguments(lua_State* L) {
    HostingArguments arguments;
    // The binding checked the slot and the table.
    arguments.slot = static_cast<uint32_t>(lua_tointeger(L, 1));
    arguments.sharded = lua_toboolean(L, 2) != 0;
    arguments.encodeUserPaths = lua_toboolean(L, 4) != 0;
    arguments.noSave = lua_toboolean(L, 5) != 0;
    // Read before zippedDefault, which depends on it.
    arguments.cloud = lua_toboolean(L, 6) != 0;
    // A cloud cluster's shard folders are always archives.
    arguments.zippedDefault = arguments.cloud || lua_toboolean(L, 7) != 0;
    return arguments;
}

// A string or number as text; booleans as "true"/"false"; anything else empty.
std::string ValueText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TSTRING:
        case LUA_TNUMBER: {
            // lua_tolstring turns a number slot into a string: read a copy so a key stays a number.
            lua_pushvalue(L, index);
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            // Copied with its length, so embedded zero bytes survive, and copied before the pop,
            // because Lua guarantees the pointer only while the string is on the stack.
            std::string value(text, length);
            lua_pop(L, 1);
            return value;
        }
        default:
            return std::string();
    }
}

// A missing field is nil and so comes back as an empty string, the same as a field that holds an
// empty string.
std::string TableText(lua_State* L, int table, const char* field) {
    lua_getfield(L, table, field);
    std::string text = ValueText(L, -1);
    lua_pop(L, 1);
    return text;
}

// Every section table of the settings table into the document, key by key.
void CopySettingsTable(lua_State* L, int table, IniFile& ini) {
    // Without a settings table nothing is copied and the final pop still balances the stack. As an
    // example, settings = {NETWORK = {pvp = true, max = 6}} becomes pvp set to "true" and max set
    // to "6" in section NETWORK.
    lua_getfield(L, table, "settings");
    if (lua_istable(L, -1)) {
        // The absolute index is kept because the loop's own pushes would shift a relative one.
        const int settings = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, settings) != 0) {
            // An entry that is not a table has no keys to write and is skipped.
            if (lua_istable(L, -1)) {
                const std::string section = ValueText(L, -2);
                const int keys = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, keys) != 0) {
                    const std::string key = ValueText(L, -2);
                    if (!section.empty() && !key.empty())
                        ini.SetValue(section.c_str(), key.c_str(), ValueText(L, -1).c_str());
                    // Drops the value but leaves the key, from which lua_next finds the following
                    // entry. The outer loop does the same.
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// The client's own value of the key, or the key removed when the client has none.
void CopyClientKey(IniFile& cluster, const IniFile* client, const char* section, const char* key) {
    // The null default tells a key the client lacks from one it holds with an empty value; only
    // the former is removed. A null client document counts as having no keys, so a value that came
    // from the scripts' table goes as well.
    const char* value = client ? client->GetValue(section, key, nullptr) : nullptr;
    if (value)
        cluster.SetValue(section, key, value);
    else
        cluster.Delete(section, key, false);
}

bool EnsureDirectory(const std::string& path) {
    // An existing folder counts as success, so hosting the same slot again passes. Callers that
    // need nested folders ask for the parent first.
    if (FileUtil::DirectoryExists(path) || FileUtil::CreateDirectory(path)) return true;
    NET_LOG("Failed to create directory: %s", path.c_str());
    return false;
}

}  // namespace

// Writes the cluster's files first and starts nothing if that fails. After that the world runs
// either through StartDedicatedServers or in this process, and the result tells whether it
// started.
bool cNetworkManager::StartHosting(lua_State* L) {
    const HostingArguments arguments = ReadHostingArguments(L);
    if (!WriteClusterFiles(L)) return false;
    lua_getfield(L, 3, "friends_only");
    const bool friendsOnly = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    // A dedicated server hosts its one world itself (or refuses a cluster) and keeps its own save
    // path and cluster name.
    if (mDedicated || arguments.sharded) return StartDedicatedServers(arguments.slot, arguments.sharded, friendsOnly);

    const bool started = StartServerInSlot(arguments.slot, friendsOnly);
    if (started && !arguments.noSave) {
        // Set only once the server has started, so a failed start leaves the earlier save path and
        // cluster name alone. The folder is the one WriteClusterFiles prepared under Master; with
        // noSave neither value is touched.
        PersistentStorage::SetSavePathOverride(PersistentStorage::GetClusterPath(arguments.slot, true, false) +
                                               "/Master/save/");
        mRunningClusterName = PersistentStorage::GetClusterPath(arguments.slot, false, false);
    }
    return started;
}

// Works from the outside in: cluster folder, save folders, cluster.ini, then the files of Master
// and, when sharded, of Caves. The first failure returns false and leaves what was already written
// in place.
bool cNetworkManager::WriteClusterFiles(lua_State* L) {
    const HostingArguments arguments = ReadHostingArguments(L);
    const std::string clusterPath = PersistentStorage::GetClusterPath(arguments.slot, true, arguments.cloud);
    if (!EnsureDirectory(clusterPath)) return false;

    // A world the client hosts itself starts from a save folder of its own; a dedicated server
    // has its shard's already.
    if (!mDedicated && !arguments.sharded && !arguments.noSave) {
        const std::string master = clusterPath + "/Master/";
        // Inside an archive the folders are added as entries of the zip; otherwise they are real
        // directories, made parent before child.
        if (IsPathInZippedFolder(master, arguments.zippedDefault)) {
            const bool added = ChangeZippedFolder(master, [](zip_t* archive, const std::string&) {
                return ZipAddFolder(archive, "save") && ZipAddFolder(archive, "save/session");
            });
            if (!added) return false;
        } else if (!EnsureDirectory(clusterPath + "/Master") || !EnsureDirectory(clusterPath + "/Master/save") ||
                   !EnsureDirectory(clusterPath + "/Master/save/session")) {
            return false;
        }
    }

    IniFileSet* inis = GetIniFileSet();
    if (!inis) return false;
    const std::string iniPath = clusterPath + "/cluster.ini";
    IniFile* ini = inis->LoadTemp(iniPath);
    if (!ini) return false;
    // These three texts are not settings: they go unparsed into the Lua files of the shards, and a
    // missing field gives an empty text.
    const std::string modsConfig = TableText(L, 3, "mods_config");
    const std::string world1 = TableText(L, 3, "world1gen");
    const std::string world2 = TableText(L, 3, "world2gen");
    CopySettingsTable(L, 3, *ini);

    // What the child processes rely on, whatever the scripts asked.
    ini->SetValue("MISC", "console_enabled", "true");
    ini->SetValue("GAMEPLAY", "pause_when_empty", "true");
    ini->SetValue("SHARD", "shard_enabled", arguments.sharded ? "true" : "false");
    // Both worlds run on this machine, so the link between them stays on loopback. Its port
    // differs from the two server ports that WriteShardFiles hands out.
    ini->SetValue("SHARD", "bind_ip", "127.0.0.1");
    ini->SetValue("SHARD", "master_ip", "127.0.0.1");
    ini->SetValue("SHARD", "master_port", "10888");
    ini->SetValue("SHARD", "cluster_key", "plainGroove");

    const IniFile* client = inis->GetClientIni();
    // These come after CopySettingsTable on purpose: the client's own setting replaces what the
    // scripts gave, and a key the client lacks is taken out. The tick rate follows the same rule
    // unless the command line named one, in which case mTickRate is written.
    CopyClientKey(*ini, client, "MISC", "max_snapshots");
    CopyClientKey(*ini, client, "NETWORK", "autosaver_enabled");
    CopyClientKey(*ini, client, "GAMEPLAY", "vote_enabled");
    if (mCommandLine.tick.has_value())
        ini->SetValue("NETWORK", "tick_rate", std::to_string(mTickRate).c_str());
    else
        CopyClientKey(*ini, client, "NETWORK", "tick_rate");

    // An id already in the file is kept, so hosting the same slot again does not change the
    // cluster's identity. A cloud cluster takes its cloud folder's name, a local one a random id.
    if (!ini->GetValue("NETWORK", "cluster_cloud_id", nullptr)) {
        std::string id;
        if (arguments.cloud) {
            CloudSaveService* cloud = GetCloudSaveService();
            const int32_t slot = static_cast<int32_t>(arguments.slot);
            if (cloud && cloud->IsCloudCluster(slot)) id = cloud->GetClusterFolder(slot);
        } else {
            id = PersistentStorage::GenerateRandomId();
        }
        ini->SetValue("NETWORK", "cluster_cloud_id", id.c_str());
    }

    // SaveTempAs is given a path but no document, and WriteShardFiles loads its own temporary
    // document from the same set. cluster.ini therefore has to be saved before the shards are
    // written.
    if (!inis->SaveTempAs(iniPath)) {
        NET_LOG("Failed to write: %s", iniPath.c_str());
        return false;
    }
    if (!WriteShardFiles(clusterPath + "/Master/", world1, modsConfig, false, arguments.encodeUserPaths,
                         arguments.zippedDefault))
        return false;
    // A single world is finished here with true; the Caves folder is written only for a sharded
    // cluster.
    return !arguments.sharded || WriteShardFiles(clusterPath + "/Caves/", world2, modsConfig, true,
                                                 arguments.encodeUserPaths, arguments.zippedDefault);
}

// The folder must end with a slash, since file names are appended to it directly. A failure to
// write either Lua file is only logged and the work goes on, while a failure with the archive or
// server.ini returns false.
bool cNetworkManager::WriteShardFiles(const std::string& shardFolder, const std::string& worldGen,
                                      const std::string& modsConfig, bool secondary, bool encodeUserPaths,
                                      bool zippedDefault) {
    if (IsPathInZippedFolder(shardFolder, zippedDefault)) {
        const bool added = ChangeZippedFolder(
            shardFolder, [](zip_t* archive, const std::string&) { return ZipAddFolder(archive, "save/"); });
        if (!added) return false;
    } else {
        FileUtil::MakeDirectory(shardFolder);  // a failure shows when the files are written
    }

    if (!PersistentStorage::WriteFile(shardFolder + "leveldataoverride.lua", worldGen.data(),
                                      static_cast<int32_t>(worldGen.size()), nullptr, 0, nullptr))
        NET_LOG("[WARNING] Unable to write the worldgenoverride.lua file for %s server",
                secondary ? "secondary" : "master");
    if (!PersistentStorage::WriteFile(shardFolder + "modoverrides.lua", modsConfig.data(),
                                      static_cast<int32_t>(modsConfig.size()), nullptr, 0, nullptr))
        NET_LOG("[WARNING] Unable to write the modoverrides.lua file ");

    IniFileSet* inis = GetIniFileSet();
    if (!inis) return false;
    const std::string iniPath = shardFolder + "server.ini";
    IniFile* ini = inis->LoadTemp(iniPath);
    if (!ini) return false;
    // The two servers share one machine and so need different ports: 10999 for the master, 10998
    // for Caves.
    ini->SetValue("NETWORK", "server_port", secondary ? "10998" : "10999");
    ini->SetValue("SHARD", "is_master", secondary ? "false" : "true");
    if (secondary) ini->SetValue("SHARD", "name", "Caves");
    if (encodeUserPaths) ini->SetValue("ACCOUNT", "encode_user_path", "true");
    mPlatform.WriteShardDefaults(*ini, !secondary);
    if (!inis->SaveTempAs(iniPath)) {
        NET_LOG("Failed to write: %s", iniPath.c_str());
        return false;
    }
    return true;
}

// Only records the choice; the next StartChildServers uses it. With an empty program the built-in
// name in the program folder is used and the working folder given here is ignored.
void cNetworkManager::SetDedicatedServerProgram(const std::string& program, const std::string& workingFolder) {
    mChildProgram = program;
    mChildWorkingFolder = workingFolder;
}

// Both children get the same list except for the shard name, the log prefix and the signal prefix.
// The signal prefix must equal the one given to the child's cDedicatedServerProcess record, as the
// two sides meet through signals named with it.
std::vector<std::string> cNetworkManager::ChildServerArguments(uint32_t slot, bool master, bool friendsOnly) const {
    const CommandLineOptions& options = GetCommandLineOptions();
    std::vector<std::string> list = {
        "-monitor_parent_process", std::to_string(GetCurrentProcessID()),
        "-persistent_storage_root", PersistentStorage::GetRootSetting(),
        "-conf_dir", PersistentStorage::GetConfigurationFolder(),
        "-cluster", PersistentStorage::GetClusterPath(slot, false, false),
    };
    // A bare switch: unlike the options around it, it takes no value.
    if (friendsOnly) list.push_back("-fo");
    list.insert(list.end(), {"-ownernetid", mPunchthrough.GetLocalNetID().ToString()});
    if (const std::string owner = PersistentStorage::GetUserSubfolder(); !owner.empty())
        list.insert(list.end(), {"-ownerdir", owner});
    if (const std::string cloud = PersistentStorage::GetUserIdFolder(); !cloud.empty())
        list.insert(list.end(), {"-clouddir", cloud});
    list.insert(list.end(), {"-backup_log_count", std::to_string(options.backupLogCount), "-backup_log_period",
                             std::to_string(options.backupLogPeriod)});
    if (GetStoreUGC()) {
        // The children find the items the store installed for this client where the store keeps them.
        ModWorkshopFacade* facade = GetModWorkshop();
        // Only the Steam implementation knows a content directory. With another implementation, no
        // facade or an empty path, the option is left out.
        auto* workshop = facade ? dynamic_cast<SteamModWorkshop*>(&facade->GetImplementation()) : nullptr;
        if (const std::string folder = workshop ? workshop->GetUGCContentDirectory() : std::string(); !folder.empty())
            list.insert(list.end(), {"-ugc_directory", folder});
    } else {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SteamUGC returned NULL");
    }
    // The server hides the token from its argument list as soon as it has read it.
    list.insert(list.end(), {"-shard", master ? "Master" : "Caves", "-secondary_log_prefix", master ? "master" : "caves",
                             "-sigprefix", master ? kMasterSignalPrefix : kSecondarySignalPrefix, "-token",
                             GetAccountService().GetClientToken()});
    return list;
}

// Builds the record without starting the process; the stop limit is set here so that it holds
// before any Stop.
std::unique_ptr<cDedicatedServerProcess> cNetworkManager::MakeDedicatedServerProcess(
    const std::string& program, std::vector<std::string> arguments, const char* signalPrefix,
    const std::string& workingFolder) {
    auto record = std::make_unique<cDedicatedServerProcess>(program, std::move(arguments), signalPrefix, workingFolder);
    record->SetStopLimit(mChildStopLimit);
    return record;
}

// Replaces whatever children were running. True means that every requested server started.
bool cNetworkManager::StartChildServers(uint32_t slot, bool startSecondary, bool friendsOnly) {
    StopDedicatedServers();
    // Has to follow StopDedicatedServers, which clears this name when it succeeds.
    mRunningClusterName = PersistentStorage::GetClusterPath(slot, false, false);
    const std::string folder = mChildProgram.empty() ? FileUtil::GetProgramFolder() : mChildWorkingFolder;
    const std::string program = mChildProgram.empty() ? folder + kChildProgramName : mChildProgram;

    // Both records exist before either child starts.
    mMasterProcess =
        MakeDedicatedServerProcess(program, ChildServerArguments(slot, true, friendsOnly), kMasterSignalPrefix, folder);
    if (startSecondary)
        mSecondProcess = MakeDedicatedServerProcess(program, ChildServerArguments(slot, false, friendsOnly),
                                                    kSecondarySignalPrefix, folder);
    if (!mMasterProcess->Start()) return false;
    if (mSecondProcess && !mSecondProcess->Start()) {
        // A cluster runs whole or not at all: when Caves cannot start, the master that is already
        // running is stopped again.
        mMasterProcess->Stop();
        return false;
    }
    return true;
}

// Succeeds when there is nothing to stop. Each record is released even if its Stop reported
// failure, so a second call does not try that child again.
bool cNetworkManager::StopDedicatedServers() {
    bool stopped = true;
    if (mMasterProcess) {
        stopped = mMasterProcess->Stop() && stopped;
        mMasterProcess.reset();
    }
    if (mSecondProcess) {
        // Stop stands before the && so that it runs even when the master's Stop failed; the other
        // way round, a false result would skip it and leave Caves running. A failed master and a
        // stopped Caves still give false.
        stopped = mSecondProcess->Stop() && stopped;
        mSecondProcess.reset();
    }
    // After a failure the name stays, as a child may still be using that cluster.
    if (stopped) mRunningClusterName.clear();
    return stopped;
}
