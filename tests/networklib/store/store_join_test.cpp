// A client that knows only a dedicated server's store identity joins it over the store's
// peer-to-peer networking, in one process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../network_fixture.h"
#include "platform/store/storeuser.h"
#include "../store_fixture.h"
#include "transport/rakpeer.h"

using namespace storetest;

namespace {

class StoreJoin : public nettest::NetworkTest, public StoreWorldFixture {};

TEST_F(StoreJoin, AClientJoinsADedicatedServerByItsStoreIdentityAlone) {
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 6\n", "");
    std::unique_ptr<StoreGameServer> gameServer = StartGameServer();
    ASSERT_TRUE(gameServer->GetNetworking().IsOpen());

    cNetworkManager server(nettest::HostOnFreePort());
    server.GetPunchthrough().SetDedicated(true);
    server.GetPunchthrough().SetGameServer(gameServer.get());
    ASSERT_TRUE(server.StartServer());
    // An offline host is LAN only and attaches no store transport; this one takes players from the store.
    server.SetLanOnlyNoSave(false);
    server.GetPunchthrough().AttachToPeer(server.GetPeer());
    server.DoneLoadingMap();
    const NetID serverId = server.GetPunchthrough().GetLocalNetID();
    ASSERT_EQ(serverId.GetSteamID(), gameServer->GetSteamID());

    StoreUserSession ada(world, kAda);
    cNetworkManager client;
    client.GetPunchthrough().SetStoreUser(&ada);
    testsupport::LogCapture log;
    ASSERT_TRUE(client.InitClientConnection(true, "", 0, RakNet::UNASSIGNED_RAKNET_GUID, "", serverId));

    const auto admitted = [&] {
        for (const auto& [guid, object] : server.GetClientObjects())
            if (guid != server.GetServerGUID() && !object->IsSetupPending()) return true;
        return false;
    };
    for (int frame = 0; frame < 1000 && !admitted(); ++frame) {
        server.Update(0.01);
        client.Update(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(admitted());
    EXPECT_TRUE(log.Contains("[P2P] Create session: "));
    EXPECT_TRUE(log.Contains("[P2P] Session request for '" + std::to_string(kAda) + "'"));
    for (const auto& [guid, object] : server.GetClientObjects()) {
        if (guid == server.GetServerGUID()) continue;
        // The server knows the player by a store address, never as a loopback or LAN one. Both managers
        // share the process's account, so the player claims the host's user id; a claim that came over
        // the store earns no administrator rights.
        const RakNet::SystemAddress seen = server.GetPeer()->GetSystemAddressFromGuid(guid);
        EXPECT_EQ(seen.port, 1);
        EXPECT_FALSE(object->IsServerAdmin());
    }
    client.ShutdownNetwork(false);
    server.ShutdownNetwork(false);
}

}  // namespace
