#pragma once
// The dedicated server's command line: its option table over the shared parser
// (gloamreach/commandline.h) and the server's own start-up settings beside the process-wide
// CommandLineOptions record.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gloamreach/commandline.h"
#include "simlib/commandlineoptions.h"

// One "-append_cloud_server_setting" triple, written into the cluster settings in cloud-server mode.
struct CloudServerSettingOverride {
    std::string section;
    std::string key;
    std::string value;
};

// What only the dedicated server reads; defaults as a server starts without options.
struct ServerSettings {
    bool cloudServer = false;
    bool cloudServerOsBindPort = false;
    bool cloudServerKillAfterUse = false;
    int32_t cloudServerReservationTimeout = -1;  // seconds; 0 or less: off
    int32_t cloudServerTimeout = -1;             // seconds; 0 or less: off
    std::string cloudServerInitiator;
    std::string cloudServerId;
    std::vector<CloudServerSettingOverride> settingOverrides;
    bool locked = false;
    std::string ownerFolder;  // "-ownerdir" as given; empty for none
    std::string cloudFolder;  // "-clouddir" as given; empty for none
    std::string ugcDirectory;
    bool onlyUpdateServerMods = false;
    bool skipUpdateServerMods = false;
    bool noVSync = false;
    bool alternateGC = false;
    bool submitDataFiles = false;
};

struct ServerCommandLine {
    CommandLineOptions options;
    ServerSettings server;
    // The collected warnings and usage messages.
    std::string messages;
};

std::span<const CommandLineOption<ServerCommandLine>> GetServerCommandLineTable();

// Parses argv over the defaults of a server start: backups kept 100, backup period one day,
// cluster "Cluster_1", shard "Master". "-persistent_storage_root" also sets the storage root at
// once; "-token" leaves asterisks in argv.
ServerCommandLine ParseServerCommandLine(int argc, char** argv);

// The process's server settings, set once by start-up.
ServerSettings& GetServerSettings();
