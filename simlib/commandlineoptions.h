#pragma once
// The launch options of the process as one record, filled from the command line at the start of
// start-up and read by every subsystem that honours one (network, sound, storage, scripts). Both
// programs share it; the rows marked "server" are set only by the dedicated server's command
// line and keep their defaults in the client.
#include <cstdint>
#include <string>

#include "transport/netid.h"

struct CommandLineOptions {
    bool nosound = false;
    bool printTextureInfo = false;
    bool offline = false;
    bool overlayEnabled = true;
    int32_t backupLogCount = 25;
    int32_t backupLogPeriod = 0;  // seconds; 0: no periodic backup
    bool luaDebugger = false;
    bool debugRandomData = false;
    bool curlDebugLog = false;
    // Ports: 0 means not given.
    uint16_t port = 0;
    uint16_t tick = 0;
    uint16_t players = 0;
    uint16_t storeAuthenticationPort = 0;
    uint16_t storeMasterServerPort = 0;
    uint16_t masterPort = 0;
    uint16_t externalPort = 0;
    uint32_t parentProcessId = 0;
    NetID connectNetId;
    std::string connectAddress;
    std::string connectPassword;  // never logged
    std::string connectRowId;
    std::string connectRegion;
    std::string clusterName;  // server
    std::string shardName;    // server
    std::string persistentStorageRoot;
    std::string configFolder;
    std::string bindAddress;
    std::string signalPrefix;  // server
    bool friendsOnly = false;  // server
    NetID ownerNetId;          // server
    bool dataCollection = true;
    std::string sessionIdentifier;
    std::string cloudServerEnvironment;
    bool storeNetworkServer = false;       // server
    std::string storeNetworkingPopId;      // server
    std::string distributionPlatformName;  // set once the platform service has started
    std::string serverToken;               // server; never logged
    std::string secondaryLogPrefix;        // server: names the second server and chat logs
};

// The process's record. Before start-up parses the command line it holds the defaults above.
CommandLineOptions& GetCommandLineOptions();

// The product folder under the user's storage root: "GloamreachBetaBranch" in a build of the
// "staging" branch, "Gloamreach" otherwise.
const char* GetConfigFolderName();
