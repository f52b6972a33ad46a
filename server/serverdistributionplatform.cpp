/*
 * Brings up the store's game server on ports chosen from the settings files and the command line,
 * and offers it to the process through two slots. The game-server slot is filled for the life of
 * this object, the workshop slot from a successful PostInitialize until Shutdown or the
 * destructor. PostInitialize reads the settings and the parsed command line, so both must be
 * loaded before it. It returns 0 whether or not the game server started.
 */
#include "server/serverdistributionplatform.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "server/servercommandline.h"
#include "server/servercrashdumps.h"
#include "simlib/commandlineoptions.h"
#include "systemlib/appversion.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/storeplatform.h"

namespace {

// A port key of a settings document: its number, 0 for 0 or less; the fallback when missing.
uint16_t PortSetting(IniFile* ini, const char* section, const char* key, uint16_t fallback) {
    // The fallback is for a missing key only. Text that is no number reads as 0 through atol, so
    // the result is port 0 and not the fallback.
    const char* text = ini ? ini->GetValue(section, key, nullptr) : nullptr;
    if (!text) return fallback;
    const long value = std::atol(text);
    return value <= 0 ? 0 : static_cast<uint16_t>(value);
}

}  // namespace

// The slot points at a member of this object, so the destructor has to empty it again.
ServerDistributionPlatformImp::ServerDistributionPlatformImp() { StoreGameServer::SetProcess(&mGameServer); }

ServerDistributionPlatformImp::~ServerDistributionPlatformImp() {
    // Each slot is emptied only if it still holds this object's pointer, so one installed by
    // someone else stays. The workshop test matters when Shutdown was not called first.
    if (mGameServer.GetUGC() && GetStoreUGC() == mGameServer.GetUGC()) SetStoreUGC(nullptr);
    if (StoreGameServer::Process() == &mGameServer) StoreGameServer::SetProcess(nullptr);
}

uint16_t ServerDistributionPlatformImp::ChooseQueryPort() {
    IniFileSet* settings = GetIniFileSet();
    uint16_t port =
        PortSetting(settings ? settings->GetServerIni() : nullptr, "STEAM", "master_server_port", kDefaultQueryPort);
    // 0 stands for a port not given on the command line; any other value wins over server.ini.
    if (GetCommandLineOptions().storeMasterServerPort != 0) port = GetCommandLineOptions().storeMasterServerPort;
    return port;
}

uint16_t ServerDistributionPlatformImp::ChooseGamePort() {
    IniFileSet* settings = GetIniFileSet();
    uint16_t port =
        PortSetting(settings ? settings->GetServerIni() : nullptr, "NETWORK", "server_port", kDefaultGamePort);
    if (GetCommandLineOptions().port != 0) port = GetCommandLineOptions().port;
    // A LAN-only cluster keeps its game port in the range LAN browsing looks at; the value
    // decides, not the key's presence.
    IniFile* cluster = settings ? settings->GetClusterIni() : nullptr;
    const char* lanOnly = cluster ? cluster->GetValue("NETWORK", "lan_only_cluster", nullptr) : nullptr;
    // Tested last, so it overrides a command-line port too. With "true" in any letter case, 12000
    // becomes 10999, while 11018 is still in range and stays.
    if (lanOnly && strcasecmp(lanOnly, "true") == 0 && (port < 10998 || port > 11018)) port = kDefaultGamePort;
    return port;
}

void ServerDistributionPlatformImp::InitMinidumpHandler(Application*, const char*) { InstallServerCrashHandler(); }

int32_t ServerDistributionPlatformImp::PostInitialize(int, char**) {
    const std::string appId = std::to_string(kStoreAppId);
    // Both variables are set before Init, and the last argument replaces values inherited from the
    // environment.
    setenv("SteamAppId", appId.c_str(), 1);
    setenv("SteamGameId", appId.c_str(), 1);
    const uint16_t queryPort = ChooseQueryPort();
    const uint16_t gamePort = ChooseGamePort();
    const std::string version = std::to_string(AppVersion::GetVersionNumber());
    bool started = false;
    // Only the query port moves between attempts: from 27016 the loop tries up to 27025, with the
    // game port unchanged, and ends at the first success.
    for (int attempt = 0; attempt < kInitAttempts && !started; ++attempt) {
        const uint16_t tried = static_cast<uint16_t>(queryPort + attempt);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Steam] SteamGameServer_Init(%hu, %hu)", gamePort, tried);
        started = mGameServer.Init(0, 0, gamePort, tried, 2, version.c_str());
    }
    if (!started) {
        for (const char* line : {"[Warning] SteamGameServer_Init failed",
                                 "Your server will still start, but some Steam functionality may be missing.",
                                 "Steam Workshop functionality will be disabled.",
                                 "Steam ports can be configured through command line by adding:",
                                 "-steam_authentication_port 12345 -steam_master_server_port 12346",
                                 "or through settings.ini, under the [network] heading",
                                 "steam_authentication_port = 12345", "steam_master_server_port  = 12346"})
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", line);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Master server port: %hu", queryPort);
        // SetStoreUGC below is not reached, so the process's workshop interface stays as it was.
        return 0;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Steam] SteamGameServer_Init success");
    // Steam expects these basic properties before the log-on, so LogOnAnonymous comes after them.
    mGameServer.SetProduct("Gloamreach");
    mGameServer.SetModDir("Gloamreach");
    mGameServer.SetGameDescription("Gloamreach");
    mGameServer.SetDedicatedServer(true);
    mGameServer.LogOnAnonymous();
    const ServerSettings& server = GetServerSettings();
    const CommandLineOptions& options = GetCommandLineOptions();
    // Cluster "Cluster_1" and shard "Master" give "../ugc_mods/Cluster_1/Master", relative to the
    // working directory, so shards with different names keep separate folders. A given
    // ugcDirectory is used as it stands, with no cluster or shard added.
    const std::string folder = !server.ugcDirectory.empty()
                                   ? server.ugcDirectory
                                   : "../ugc_mods/" + options.clusterName + "/" + options.shardName;
    mGameServer.BInitWorkshopForGameServer(kStoreAppId, folder);
    // The scripts load the items the store installed through the workshop file system.
    SetStoreUGC(mGameServer.GetUGC());
    return 0;
}

int32_t ServerDistributionPlatformImp::Shutdown() {
    // The workshop interface is withdrawn before the game server goes down, so later callers do
    // not get it from the slot.
    if (mGameServer.GetUGC() && GetStoreUGC() == mGameServer.GetUGC()) SetStoreUGC(nullptr);
    if (mGameServer.IsStarted() && mGameServer.BLoggedOn()) {
        mGameServer.LogOff();
        mGameServer.Shutdown();
    }
    return 0;
}
