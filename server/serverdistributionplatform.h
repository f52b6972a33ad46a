#pragma once
// The dedicated server's platform service: the store's game-server side (the local stand-in,
// platform/store/gameserver.h) in place of the client's store. It starts the game server once
// the settings are loaded, runs its callbacks every frame and logs it off at shutdown. A game
// server that cannot start is logged, and the server runs on without it. Its workshop is the
// process's store workshop interface while it runs.
#include <cstdint>
#include <string>

#include "gloamreach/distributionplatform.h"
#include "platform/store/gameserver.h"

class ServerDistributionPlatformImp : public ClientDistributionPlatform {
public:
    static constexpr uint16_t kDefaultQueryPort = 27016;
    static constexpr uint16_t kDefaultGamePort = 10999;
    static constexpr int kInitAttempts = 10;

    ServerDistributionPlatformImp();
    ~ServerDistributionPlatformImp() override;

    int32_t Initialize(int argc, char** argv) override { return 0; }
    // The client's crash handler with the server's dump name and mods (server/servercrashdumps.h).
    void InitMinidumpHandler(Application* application, const char* commandLine) override;
    int32_t PostInitialize(int argc, char** argv) override;
    void Update() override { mGameServer.RunCallbacks(); }
    int32_t Shutdown() override;
    std::string GetName() override { return "Steam"; }

    bool IsGameServerStarted() const { return mGameServer.IsStarted(); }
    bool IsConnectionSettled() const { return mGameServer.HasLogOnAnswer(); }
    const StoreGameServer& GetGameServer() const { return mGameServer; }

    // The ports the game server starts with, from server.ini, cluster.ini and the command line.
    static uint16_t ChooseQueryPort();
    static uint16_t ChooseGamePort();

private:
    StoreGameServer mGameServer;
};
