#include "gloamreach/clientcommandline.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "systemlib/childprocess.h"
#include "systemlib/persistentstorage.h"

namespace {

using Option = CommandLineOption<ClientCommandLine>;
using Values = const char* const*;

// A flag: the member of the record it sets, and the value it gets.
template <bool CommandLineOptions::*Member, bool Value = true>
bool SetFlag(ClientCommandLine& line, Values, std::string&) {
    line.options.*Member = Value;
    return true;
}

template <bool ClientCommandLine::*Member>
bool SetOwnFlag(ClientCommandLine& line, Values, std::string&) {
    line.*Member = true;
    return true;
}

template <std::string CommandLineOptions::*Member>
bool SetText(ClientCommandLine& line, Values values, std::string&) {
    line.options.*Member = values[0];
    return true;
}

template <uint16_t CommandLineOptions::*Member>
bool SetPort(ClientCommandLine& line, Values values, std::string&) {
    return ReadPortValue(values[0], line.options.*Member);
}

bool SetConnectNetId(ClientCommandLine& line, Values values, std::string&) {
    return line.options.connectNetId.FromString(values[0], std::strlen(values[0]));
}

bool SetLobby(ClientCommandLine& line, Values values, std::string&) {
    line.lobbyId = values[0];
    return true;
}

bool SetDisableDataCollection(ClientCommandLine& line, Values, std::string&) {
    line.options.offline = true;
    line.options.dataCollection = false;
    return true;
}

bool SetTick(ClientCommandLine& line, Values values, std::string&) {
    return ReadRangeValue(values[0], 15, 60, line.options.tick);
}

bool SetPlayers(ClientCommandLine& line, Values values, std::string&) {
    return ReadRangeValue(values[0], 1, 64, line.options.players);
}

bool SetBackupLogs(ClientCommandLine& line, Values, std::string&) {
    line.options.backupLogCount = 100;
    return true;
}

bool SetBackupLogCount(ClientCommandLine& line, Values values, std::string&) {
    line.options.backupLogCount = std::atoi(values[0]);
    return true;
}

bool SetBackupLogPeriod(ClientCommandLine& line, Values values, std::string&) {
    line.options.backupLogPeriod = std::atoi(values[0]);
    return true;
}

bool SetStorageRoot(ClientCommandLine& line, Values values, std::string& messages) {
    const char* path = values[0];
    line.options.persistentStorageRoot = path;
    PersistentStorage::SetStorageRoot(path);
    if (path[0] != '/' && std::strncmp(path, "APP:", 4) != 0) {
        messages +=
            "[WARNING] It looks like you're passing a relative path to -persistent_storage_root. Please use an "
            "absolute path.\n";
    }
    return true;
}

bool SetParentProcess(ClientCommandLine& line, Values values, std::string&) {
    line.options.parentProcessId = StringToULong(values[0]);
    return true;
}

const std::array<Option, 34> kClientOptions = {{
    {"-nosound", nullptr, 0, &SetFlag<&CommandLineOptions::nosound>},
    {"-printtextureinfo", nullptr, 0, &SetFlag<&CommandLineOptions::printTextureInfo>},
    {"+connect_netid", "+connect_steamid", 1, &SetConnectNetId,
     "Invalid parameter provided, please use format: +connect_netid <id>\n"},
    {"+connect_rowid", nullptr, 1, &SetText<&CommandLineOptions::connectRowId>,
     "Invalid parameter provided, please use format: +connect_rowid <id>\n"},
    {"+connect_region", nullptr, 1, &SetText<&CommandLineOptions::connectRegion>,
     "Invalid parameter provided, please use format: +connect_region <id>\n"},
    {"+connect_lobby", nullptr, 1, &SetLobby, "Invalid parameter provided, please use format: -connect_lobby <id>\n"},
    {"+connect", nullptr, 1, &SetText<&CommandLineOptions::connectAddress>,
     "Invalid parameter provided, please use format: +connect <ip:port>\n"},
    {"+password", nullptr, 1, &SetText<&CommandLineOptions::connectPassword>,
     "Invalid parameter provided, please use format: +password <password>\n", nullptr, true},
    {"-bind_ip", nullptr, 1, &SetText<&CommandLineOptions::bindAddress>,
     "Invalid parameter provided, please use format: -bind_ip 123.123.123.123\n"},
    {"-offline", nullptr, 0, &SetFlag<&CommandLineOptions::offline>},
    {"-disabledatacollection", nullptr, 0, &SetDisableDataCollection},
    {"-lan", nullptr, 0, &SetFlag<&CommandLineOptions::offline>, nullptr,
     "[WARNING] -lan has been deprecated and replaced with -offline\n"},
    {"-nooverlay", nullptr, 0, &SetFlag<&CommandLineOptions::overlayEnabled, false>},
    {"-port", nullptr, 1, &SetPort<&CommandLineOptions::port>,
     "Invalid parameter provided, please use format: -port <Port 1024 ... 65535>\n"},
    {"-master_port", nullptr, 1, &SetPort<&CommandLineOptions::masterPort>,
     "Invalid parameter provided, please use format: -master_port <Port 1024 ... 65535>\n"},
    {"-external_port", nullptr, 1, &SetPort<&CommandLineOptions::externalPort>,
     "Invalid parameter provided, please use format: -external_port <Port 1024 ... 65535>\n"},
    {"-steam_master_server_port", nullptr, 1, &SetPort<&CommandLineOptions::storeMasterServerPort>,
     "Invalid parameter provided, please use format: -steam_master_server_port <Port 1024 ... 65535>\n"},
    {"-steam_authentication_port", nullptr, 1, &SetPort<&CommandLineOptions::storeAuthenticationPort>,
     "Invalid parameter provided, please use format: -steam_authentication_port <Port 1024 ... 65535>\n"},
    {"-tick", nullptr, 1, &SetTick, "Invalid parameter provided, please use format: -tick <Tick Rate 15 .. 60>\n"},
    {"-players", nullptr, 1, &SetPlayers,
     "Invalid parameter provided, please use format: -players <Max Players 1 .. 64>\n"},
    {"-cloudserverenvironment", nullptr, 1, &SetText<&CommandLineOptions::cloudServerEnvironment>,
     "Invalid parameter provided, please use format: -cloudserverenvironment <string>\n"},
    {"-novsync", nullptr, 0, &SetOwnFlag<&ClientCommandLine::noVSync>},
    {"-backup_logs", nullptr, 0, &SetBackupLogs, nullptr,
     "[WARNING] -backup_logs has been deprecated and replaced with -backup_log_count\n"},
    {"-backup_log_count", nullptr, 1, &SetBackupLogCount,
     "Invalid parameter provided, please use format: -backup_log_count <count>\n"},
    {"-backup_log_period", nullptr, 1, &SetBackupLogPeriod,
     "Invalid parameter provided, please use format: -backup_log_period <seconds>\n"},
    {"-alternate_gc", nullptr, 0, &SetOwnFlag<&ClientCommandLine::alternateGC>},
    {"-persistent_storage_root", nullptr, 1, &SetStorageRoot,
     "Invalid parameter provided, please use format: -persistent_storage_root <AltPersistentStorageRoot>\n"},
    {"-config_dir", "-conf_dir", 1, &SetText<&CommandLineOptions::configFolder>,
     "Invalid parameter provided, please use format: -config_dir <AltConfigDir>\n"},
    {"-use_session_identifier", nullptr, 1, &SetText<&CommandLineOptions::sessionIdentifier>,
     "Invalid parameter provided, please use format: -use_session_identifier <SessionId>\n"},
    {"-debug_random_data", nullptr, 0, &SetFlag<&CommandLineOptions::debugRandomData>},
    {"-monitor_parent_process", nullptr, 1, &SetParentProcess,
     "Invalid parameter provided, please use format: -monitor_parent_process <ProcessId>\n"},
    {"-curl_debug_log", nullptr, 0, &SetFlag<&CommandLineOptions::curlDebugLog>},
    {"-enable_lua_debugger", nullptr, 0, &SetFlag<&CommandLineOptions::luaDebugger>},
    {"-submit_data_files", nullptr, 0, &SetOwnFlag<&ClientCommandLine::submitDataFiles>},
}};

}  // namespace

std::span<const CommandLineOption<ClientCommandLine>> GetClientCommandLineTable() { return kClientOptions; }

ClientCommandLine ParseClientCommandLine(int argc, char** argv, const CommandLineOptions& defaults) {
    ClientCommandLine line;
    line.options = defaults;
    ParseCommandLine(GetClientCommandLineTable(), line, argc, argv, line.messages);
    return line;
}
