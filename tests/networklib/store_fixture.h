#pragma once
// The local store as the store tests set it up: a world of three users (Ada an officer of group
// 7, Bo a member, Cy outside it) with a secret and a registry folder, and a started, logged-on
// game server over that world.
#include <cstdlib>
#include <memory>
#include <string>

#include "networklib/manager/networkmanager.h"
#include "platform/store/gameserver.h"
#include "platform/store/storeworld.h"
#include "support/test_support.h"

namespace storetest {

inline constexpr uint64_t kAda = 76561190000000001ull;
inline constexpr uint64_t kBo = 76561190000000002ull;
inline constexpr uint64_t kCy = 76561190000000003ull;
inline constexpr uint64_t kGroupNumber = 7;
inline const uint64_t kGroup = cNetworkManager::ClanIDToSteamID(kGroupNumber);

inline std::string UserId(uint64_t storeId) { return "OU_" + std::to_string(storeId); }

class StoreWorldFixture {
public:
    StoreWorldFixture() {
        const std::string group = std::to_string(kGroup);
        world.LoadText("[STORE]\nsecret = test-secret-7f3a\nticket_lifetime = 60\nregistry = " + registry.Path() +
                       "\n[USER." + std::to_string(kAda) + "]\nname = Ada\nfriends = " + std::to_string(kBo) +
                       "\n[USER." + std::to_string(kBo) + "]\nname = Bo\n[USER." + std::to_string(kCy) +
                       "]\nname = Cy\n[GROUP." + group + "]\nmembers = " + std::to_string(kBo) +
                       "\nofficers = " + std::to_string(kAda) + "\n");
        world.SetClock([this] { return now; });
    }

    // A game server on a free query port of the registry, logged on.
    std::unique_ptr<StoreGameServer> StartGameServer() {
        const std::string settings =
            files.Write("gameserver.ini", "[GAMESERVER]\nregistry = " + registry.Path() + "\n");
        ::setenv(StoreGameServer::kSettingsVariable, settings.c_str(), 1);
        auto server = std::make_unique<StoreGameServer>();
        server->SetWorld(&world);
        for (uint16_t port = 40000; port < 40100 && !server->IsStarted(); ++port) server->Init(0, 0, 0, port, 2, "1");
        ::unsetenv(StoreGameServer::kSettingsVariable);
        server->LogOnAnonymous();
        server->RunCallbacks();
        return server;
    }

    testsupport::TempDir registry;
    testsupport::TempDir files;
    StoreWorld world;
    int64_t now = 1'900'000'000;
};

}  // namespace storetest
