/*
 * Turns the dedicated server's arguments into a ServerCommandLine: the options shared with the
 * other programs, the server's own settings, and the messages to log later. One table ties each
 * option name to its number of values and to a small function that stores them.
 * ParseServerCommandLine puts in the defaults, lets the shared parser run that table over the
 * arguments, and only then blanks secret values in argv itself. The result is handed back by
 * value; the process-wide settings of GetServerSettings stay untouched until the caller assigns
 * them.
 */
#include "server/servercommandline.h"

#include "gloamreach/commandlineactions.h"

#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "systemlib/childprocess.h"
#include "systemlib/persistentstorage.h"

namespace {

namespace ca = commandlineactions;
using Option = CommandLineOption<ServerCommandLine>;
using commandlineactions::Values;

// The member is a template argument, so each setting gets a plain function of its own whose
// address fits a table row. It can only switch a setting on: what is to be off without the option
// must start as false in ServerSettings.
template <bool ServerSettings::*Member>
bool SetServerFlag(ServerCommandLine& line, Values, std::string&) {
    line.server.*Member = true;
    return true;
}

// Stores the text as given, an empty one included, and replaces what an earlier call stored. It
// reads values[0] without a check, so a row using it must ask for one value.
template <std::string ServerSettings::*Member>
bool SetServerText(ServerCommandLine& line, Values values, std::string&) {
    line.server.*Member = values[0];
    return true;
}

// No range is checked and no text is refused: "90" and "90s" both store 90, and "abc" stores 0,
// each reported as success.
template <int32_t ServerSettings::*Member>
bool SetServerNumber(ServerCommandLine& line, Values values, std::string&) {
    line.server.*Member = std::atoi(values[0]);
    return true;
}

// Takes section, key and value as values[0] to values[2], unchecked, so its row must keep asking
// for three values. The overrides reach the cluster settings in
// ServerApplication::MountAndLoadSettings, and only when cloudServer is set.
bool SetSettingOverride(ServerCommandLine& line, Values values, std::string&) {
    // For example "a b" with its quotes has 5 characters and becomes substr(1, 3), the bare a b. A
    // lone quote has size 1 and becomes empty, as the length size - 2 would wrap around below
    // zero.
    std::string value = values[2];
    // A quoted value loses its first and its last character.
    if (!value.empty() && value.front() == '"') value = value.size() >= 2 ? value.substr(1, value.size() - 2) : "";
    // Appended and not merged: the overrides are written in this order, so of two for the same
    // section and key the later one is written last.
    line.server.settingOverrides.push_back({values[0], values[1], value});
    return true;
}

// The one place here that turns cloud-server mode on. The longer options of the family, such as
// -cloudserverid, store their value but leave the mode as it is.
bool SetCloudServer(ServerCommandLine& line, Values, std::string&) {
    line.server.cloudServer = true;
    return true;
}

// Lets an option be accepted without any effect, so that a start script which still passes
// -nooverlay or -console keeps working.
bool Ignore(ServerCommandLine&, Values, std::string&) { return true; }

bool SetOwnerNetId(ServerCommandLine& line, Values values, std::string&) {
    // Parsed into a local first, so a refused text cannot leave a half-read id in the options.
    NetID id;
    // A text the parser refuses leaves the owner unset; the option still took its value.
    if (id.FromString(values[0], std::strlen(values[0]))) line.options.ownerNetId = id;
    return true;
}

// The token goes into the shared options, from where MakeServerAccountStartup hands it to the
// account's sign-in. MaskSecretOverrides does not cover this option, since it looks for
// SetSettingOverride rows alone.
bool SetClusterToken(ServerCommandLine& line, Values values, std::string&) {
    line.options.serverToken = values[0];
    return true;
}

// Test order: a name contained in a longer one comes after it ("-cloudserver" last of its family).
const std::array<Option, 52> kServerOptions = {{
    {"-nosound", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::nosound>},
    {"-printtextureinfo", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::printTextureInfo>},
    {"-bind_ip", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::bindAddress>,
     "Invalid parameter provided, please use format: -bind_ip 123.123.123.123\n"},
    {"-offline", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::offline>},
    {"-disabledatacollection", nullptr, 0, &ca::SetDisableDataCollection<ServerCommandLine>},
    {"-lan", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::offline>, nullptr,
     "[WARNING] -lan has been deprecated and replaced with -offline\n"},
    {"-nooverlay", nullptr, 0, &Ignore},
    {"-port", nullptr, 1, &ca::SetPort<ServerCommandLine, &CommandLineOptions::port>,
     "Invalid parameter provided, please use format: -port <Port 1024 ... 65535>\n"},
    {"-master_port", nullptr, 1, &ca::SetPort<ServerCommandLine, &CommandLineOptions::masterPort>,
     "Invalid parameter provided, please use format: -master_port <Port 1024 ... 65535>\n"},
    {"-external_port", nullptr, 1, &ca::SetPort<ServerCommandLine, &CommandLineOptions::externalPort>,
     "Invalid parameter provided, please use format: -external_port <Port 1024 ... 65535>\n"},
    {"-steam_master_server_port", nullptr, 1,
     &ca::SetPort<ServerCommandLine, &CommandLineOptions::storeMasterServerPort>,
     "Invalid parameter provided, please use format: -steam_master_server_port <Port 1024 ... 65535>\n"},
    {"-steam_authentication_port", nullptr, 1,
     &ca::SetPort<ServerCommandLine, &CommandLineOptions::storeAuthenticationPort>,
     "Invalid parameter provided, please use format: -steam_authentication_port <Port 1024 ... 65535>\n"},
    {"-tick", nullptr, 1, &ca::SetTick<ServerCommandLine>,
     "Invalid parameter provided, please use format: -tick <Tick Rate 15 .. 60>\n"},
    {"-players", nullptr, 1, &ca::SetPlayers<ServerCommandLine>,
     "Invalid parameter provided, please use format: -players <Max Players 1 .. 64>\n"},
    {"-cloudserverenvironment", nullptr, 1,
     &ca::SetText<ServerCommandLine, &CommandLineOptions::cloudServerEnvironment>,
     "Invalid parameter provided, please use format: -cloudserverenvironment <string>\n"},
    {"-cloudserver_os_bind_port", nullptr, 0, &SetServerFlag<&ServerSettings::cloudServerOsBindPort>},
    {"-append_cloud_server_setting", nullptr, 3, &SetSettingOverride,
     "Invalid parameter provided, please use format: -append_cloud_server_setting <Section> <Key> <Value>\n"},
    {"-locked", nullptr, 0, &SetServerFlag<&ServerSettings::locked>},
    {"-cloudserverinitiator", nullptr, 1, &SetServerText<&ServerSettings::cloudServerInitiator>,
     "Invalid parameter provided, please use format: -cloudserverinitiator <string>\n"},
    {"-cloudserverkillafteruse", nullptr, 0, &SetServerFlag<&ServerSettings::cloudServerKillAfterUse>},
    {"-cloudserverreservationtimeout", nullptr, 1, &SetServerNumber<&ServerSettings::cloudServerReservationTimeout>,
     "Invalid parameter provided, please use format: -cloudserverreservationtimeout <number>\n"},
    {"-cloudservertimeout", nullptr, 1, &SetServerNumber<&ServerSettings::cloudServerTimeout>,
     "Invalid parameter provided, please use format: -cloudservertimeout <number>\n"},
    {"-cloudserverid", nullptr, 1, &SetServerText<&ServerSettings::cloudServerId>,
     "Inavlid parameter provided, please use format: -cloudserverid <string>\n"},
    {"-cloudserver", nullptr, 0, &SetCloudServer},
    {"-steamnetworkserver", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::storeNetworkServer>},
    {"-steamnetworkingpopid", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::storeNetworkingPopId>,
     "Invalid parameter provided, please use format: -steamnetworkingpopid <POP_ID>\n"},
    {"-console", nullptr, 0, &Ignore, nullptr,
     "[WARNING] -console has been deprecated: Use the [MISC] / console_enabled setting instead."},
    {"-fo", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::friendsOnly>},
    {"-ownernetid", nullptr, 1, &SetOwnerNetId, "Invalid parameter provided, please use format: -ownernetid <NetId>\n"},
    {"-ownerdir", nullptr, 1, &SetServerText<&ServerSettings::ownerFolder>,
     "Invalid parameter provided, please use format: -ownerdir <AltOwnerDir>\n"},
    {"-clouddir", nullptr, 1, &SetServerText<&ServerSettings::cloudFolder>,
     "Invalid parameter provided, please use format: -clouddir <CloudDir>\n"},
    {"-cluster", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::clusterName>,
     "Invalid parameter provided, please use format: -cluster <AltGloamreach>\n"},
    {"-shard", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::shardName>,
     "Invalid parameter provided, please use format: -shard <ShardName>\n"},
    {"-ugc_directory", nullptr, 1, &SetServerText<&ServerSettings::ugcDirectory>,
     "Invalid parameter provided, please use format: -ugc_directory <UGCDir>\n"},
    {"-sigprefix", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::signalPrefix>,
     "Invalid parameter provided, please use format: -sigprefix <SignalPrefix>\n"},
    {"-token", nullptr, 1, &SetClusterToken, "Invalid parameter provided, please use format: -token <Token>\n", nullptr,
     true},
    {"-secondary_log_prefix", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::secondaryLogPrefix>,
     "Invalid parameter provided, please use format: -secondary_log_prefix <Secondary log prefix>\n"},
    {"-novsync", nullptr, 0, &SetServerFlag<&ServerSettings::noVSync>},
    {"-backup_logs", nullptr, 0, &ca::SetBackupLogs<ServerCommandLine>, nullptr,
     "[WARNING] -backup_logs has been deprecated and replaced with -backup_log_count\n"},
    {"-backup_log_count", nullptr, 1, &ca::SetBackupLogCount<ServerCommandLine>,
     "Invalid parameter provided, please use format: -backup_log_count <count>\n"},
    {"-backup_log_period", nullptr, 1, &ca::SetBackupLogPeriod<ServerCommandLine>,
     "Invalid parameter provided, please use format: -backup_log_period <seconds>\n"},
    {"-alternate_gc", nullptr, 0, &SetServerFlag<&ServerSettings::alternateGC>},
    {"-persistent_storage_root", nullptr, 1, &ca::SetStorageRoot<ServerCommandLine>,
     "Invalid parameter provided, please use format: -persistent_storage_root <AltPersistentStorageRoot>\n"},
    {"-config_dir", "-conf_dir", 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::configFolder>,
     "Invalid parameter provided, please use format: -config_dir <AltConfigDir>\n"},
    {"-use_session_identifier", nullptr, 1, &ca::SetText<ServerCommandLine, &CommandLineOptions::sessionIdentifier>,
     "Invalid parameter provided, please use format: -use_session_identifier <SessionId>\n"},
    {"-only_update_server_mods", nullptr, 0, &SetServerFlag<&ServerSettings::onlyUpdateServerMods>},
    {"-skip_update_server_mods", nullptr, 0, &SetServerFlag<&ServerSettings::skipUpdateServerMods>},
    {"-debug_random_data", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::debugRandomData>},
    {"-monitor_parent_process", nullptr, 1, &ca::SetParentProcess<ServerCommandLine>,
     "Invalid parameter provided, please use format: -monitor_parent_process <ProcessId>\n"},
    {"-curl_debug_log", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::curlDebugLog>},
    {"-enable_lua_debugger", nullptr, 0, &ca::SetFlag<ServerCommandLine, &CommandLineOptions::luaDebugger>},
    {"-submit_data_files", nullptr, 0, &SetServerFlag<&ServerSettings::submitDataFiles>},
}};

// A cloud-server setting whose key names a secret is shown as asterisks, as the cluster token is.
bool NamesSecret(const char* key) {
    // Any part of the key may match, in any letter case: "cluster_password" and "Cluster_Token"
    // both count. A harmless key that happens to contain one of the words is masked too, which
    // costs only a readable value in the log.
    for (const char* word : {"password", "token", "key"}) {
        if (strcasestr(key, word)) return true;
    }
    return false;
}

// Walks argv a second time with the same table and overwrites the secret values in place, each
// keeping its length. The caller joins argv into the logged command line afterwards, so the change
// must be made in argv itself and not in a copy.
void MaskSecretOverrides(int argc, char** argv) {
    const std::span<const Option> table = GetServerCommandLineTable();
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const Option* option = FindCommandLineOption(table, argv[i]);
        if (!option) continue;
        // Too few arguments are left for this option's values, so reading them would run past the
        // end. With the option at index 4 and three values, argc must be at least 8: 8 - 1 - 4 =
        // 3.
        if (argc - 1 - i < option->valueCount) continue;
        // The row is recognised by its function and not by its name, so the option can be renamed
        // freely. If its row gets another function, this test must follow, or its secrets stay
        // readable.
        if (option->apply == &SetSettingOverride && NamesSecret(argv[i + 2]))
            std::memset(argv[i + 3], '*', std::strlen(argv[i + 3]));
        // Steps over the values, so that one which looks like an option is not taken for one. From
        // index 4 with three values i becomes 7, and the loop goes on at 8.
        i += option->valueCount;
    }
}

}  // namespace

// The span points into the constant table, which lives as long as the process, so callers may keep
// it.
std::span<const CommandLineOption<ServerCommandLine>> GetServerCommandLineTable() { return kServerOptions; }

// Runs before the log is open, which is why the parser's messages are collected in the result for
// the caller to write later. On return argv may have been changed.
ServerCommandLine ParseServerCommandLine(int argc, char** argv) {
    ServerCommandLine line;
    line.options.configFolder = GetConfigFolderName();
    // The defaults go in before the parser runs, so an option that is given replaces them. The
    // period is in seconds: 86400 is 24 * 60 * 60, one day.
    line.options.backupLogCount = 100;
    line.options.backupLogPeriod = 86400;
    // Cluster and shard together select the storage folders, so servers sharing a machine need
    // different names here to keep their saves apart.
    line.options.clusterName = "Cluster_1";
    line.options.shardName = "Master";
    ParseCommandLine(GetServerCommandLineTable(), line, argc, argv, line.messages);
    // Must follow the parse, which has copied the real values by now. The other way round, the
    // asterisks would be stored as the settings.
    MaskSecretOverrides(argc, argv);
    return line;
}

// Made on the first call and shared by the whole process. Until ServerApplication::Initialize
// assigns the parsed settings, it holds the defaults of ServerSettings. The reference is writable
// and has no lock, so changes belong in start-up, before other threads read it.
ServerSettings& GetServerSettings() {
    static ServerSettings settings;
    return settings;
}
