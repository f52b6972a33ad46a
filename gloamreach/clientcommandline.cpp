/*
 * Turns the client's argv into a ClientCommandLine. The table below ties option names to small
 * functions that store their values; the shared parser walks argv, finds the row for an argument
 * and calls its function with the values that follow. Settings of the common record go through the
 * templates of commandlineactions, while the client's own members are written by the functions
 * defined here. A false result from such a function means that the value was refused, and the
 * parser then collects the row's usage text into the messages of the result.
 */
#include "gloamreach/clientcommandline.h"

#include "gloamreach/commandlineactions.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "systemlib/childprocess.h"
#include "systemlib/persistentstorage.h"

namespace {

namespace ca = commandlineactions;
using Option = CommandLineOption<ClientCommandLine>;
using commandlineactions::Values;

// A flag: the member of the record it sets, and the value it gets.
template <bool ClientCommandLine::*Member>
bool SetOwnFlag(ClientCommandLine& line, Values, std::string&) {
    // The member is a template argument, so the compiler makes a separate plain function for each
    // flag. That is what lets it fit the table's Apply pointer, which has no room for captured
    // data.
    line.*Member = true;
    return true;
}

// The result of the id's own parser is passed on as it is: false makes the parser collect the
// row's usage text, and start-up goes on. values[0] exists here because the parser checks the
// number of remaining arguments before it calls.
bool SetConnectNetId(ClientCommandLine& line, Values values, std::string&) {
    return line.options.connectNetId.FromString(values[0], std::strlen(values[0]));
}

// Takes the text unchecked, so the usage message of this row appears just when the value is
// missing. The id goes into the client's own member, not into the shared options record.
bool SetLobby(ClientCommandLine& line, Values values, std::string&) {
    line.lobbyId = values[0];
    return true;
}

// Rows are tried from top to bottom by substring, so the "+connect_..." rows must stay above
// "+connect": with the order turned round, "+connect_region eu" would store "eu" as the address.
// The array size must equal the number of rows, because a spare entry would have a null name,
// which the lookup hands to strstr. After the usage text come the notice and then the secret mark,
// as in the "-lan" and "+password" rows.
const std::array<Option, 34> kClientOptions = {{
    {"-nosound", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::nosound>},
    {"-printtextureinfo", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::printTextureInfo>},
    {"+connect_netid", "+connect_steamid", 1, &SetConnectNetId,
     "Invalid parameter provided, please use format: +connect_netid <id>\n"},
    {"+connect_rowid", nullptr, 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::connectRowId>,
     "Invalid parameter provided, please use format: +connect_rowid <id>\n"},
    {"+connect_region", nullptr, 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::connectRegion>,
     "Invalid parameter provided, please use format: +connect_region <id>\n"},
    {"+connect_lobby", nullptr, 1, &SetLobby, "Invalid parameter provided, please use format: -connect_lobby <id>\n"},
    {"+connect", nullptr, 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::connectAddress>,
     "Invalid parameter provided, please use format: +connect <ip:port>\n"},
    {"+password", nullptr, 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::connectPassword>,
     "Invalid parameter provided, please use format: +password <password>\n", nullptr, true},
    {"-bind_ip", nullptr, 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::bindAddress>,
     "Invalid parameter provided, please use format: -bind_ip 123.123.123.123\n"},
    {"-offline", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::offline>},
    {"-disabledatacollection", nullptr, 0, &ca::SetDisableDataCollection<ClientCommandLine>},
    {"-lan", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::offline>, nullptr,
     "[WARNING] -lan has been deprecated and replaced with -offline\n"},
    {"-nooverlay", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::overlayEnabled, false>},
    {"-port", nullptr, 1, &ca::SetPort<ClientCommandLine, &CommandLineOptions::port>,
     "Invalid parameter provided, please use format: -port <Port 1024 ... 65535>\n"},
    {"-master_port", nullptr, 1, &ca::SetPort<ClientCommandLine, &CommandLineOptions::masterPort>,
     "Invalid parameter provided, please use format: -master_port <Port 1024 ... 65535>\n"},
    {"-external_port", nullptr, 1, &ca::SetPort<ClientCommandLine, &CommandLineOptions::externalPort>,
     "Invalid parameter provided, please use format: -external_port <Port 1024 ... 65535>\n"},
    {"-steam_master_server_port", nullptr, 1,
     &ca::SetPort<ClientCommandLine, &CommandLineOptions::storeMasterServerPort>,
     "Invalid parameter provided, please use format: -steam_master_server_port <Port 1024 ... 65535>\n"},
    {"-steam_authentication_port", nullptr, 1,
     &ca::SetPort<ClientCommandLine, &CommandLineOptions::storeAuthenticationPort>,
     "Invalid parameter provided, please use format: -steam_authentication_port <Port 1024 ... 65535>\n"},
    {"-tick", nullptr, 1, &ca::SetTick<ClientCommandLine>,
     "Invalid parameter provided, please use format: -tick <Tick Rate 15 .. 60>\n"},
    {"-players", nullptr, 1, &ca::SetPlayers<ClientCommandLine>,
     "Invalid parameter provided, please use format: -players <Max Players 1 .. 64>\n"},
    {"-cloudserverenvironment", nullptr, 1,
     &ca::SetText<ClientCommandLine, &CommandLineOptions::cloudServerEnvironment>,
     "Invalid parameter provided, please use format: -cloudserverenvironment <string>\n"},
    {"-novsync", nullptr, 0, &SetOwnFlag<&ClientCommandLine::noVSync>},
    {"-backup_logs", nullptr, 0, &ca::SetBackupLogs<ClientCommandLine>, nullptr,
     "[WARNING] -backup_logs has been deprecated and replaced with -backup_log_count\n"},
    {"-backup_log_count", nullptr, 1, &ca::SetBackupLogCount<ClientCommandLine>,
     "Invalid parameter provided, please use format: -backup_log_count <count>\n"},
    {"-backup_log_period", nullptr, 1, &ca::SetBackupLogPeriod<ClientCommandLine>,
     "Invalid parameter provided, please use format: -backup_log_period <seconds>\n"},
    {"-alternate_gc", nullptr, 0, &SetOwnFlag<&ClientCommandLine::alternateGC>},
    {"-persistent_storage_root", nullptr, 1, &ca::SetStorageRoot<ClientCommandLine>,
     "Invalid parameter provided, please use format: -persistent_storage_root <AltPersistentStorageRoot>\n"},
    {"-config_dir", "-conf_dir", 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::configFolder>,
     "Invalid parameter provided, please use format: -config_dir <AltConfigDir>\n"},
    {"-use_session_identifier", nullptr, 1, &ca::SetText<ClientCommandLine, &CommandLineOptions::sessionIdentifier>,
     "Invalid parameter provided, please use format: -use_session_identifier <SessionId>\n"},
    {"-debug_random_data", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::debugRandomData>},
    {"-monitor_parent_process", nullptr, 1, &ca::SetParentProcess<ClientCommandLine>,
     "Invalid parameter provided, please use format: -monitor_parent_process <ProcessId>\n"},
    {"-curl_debug_log", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::curlDebugLog>},
    {"-enable_lua_debugger", nullptr, 0, &ca::SetFlag<ClientCommandLine, &CommandLineOptions::luaDebugger>},
    {"-submit_data_files", nullptr, 0, &SetOwnFlag<&ClientCommandLine::submitDataFiles>},
}};

}  // namespace

// The span refers to the table itself, which has static storage, so it stays valid after the call
// and copies nothing.
std::span<const CommandLineOption<ClientCommandLine>> GetClientCommandLineTable() { return kClientOptions; }

// An option that is absent or refused keeps its default. For "-port 80" the reader finds 80 below
// 1024 and leaves the port alone, the usage text is collected, and both arguments count as
// consumed.
ClientCommandLine ParseClientCommandLine(int argc, char** argv, const CommandLineOptions& defaults) {
    ClientCommandLine line;
    // The defaults must be in place before parsing, since the actions write straight into this
    // record and a later copy would wipe what they stored.
    line.options = defaults;
    ParseCommandLine(GetClientCommandLineTable(), line, argc, argv, line.messages);
    return line;
}
