// A client connected to its host when the host falls silent, as when its process is killed (a
// relay between them stops carrying anything): the silence the client reads counts wall time, and
// the connection is lost when the silence reaches the connection's time-out, as the player is
// told, not at the link's next resend after it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../network_fixture.h"
#include "transport/delay_relay.h"
#include "transport/peer_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class ServerSilence : public nettest::NetworkTest {};

TEST_F(ServerSilence, IsCountedInWallTimeAndTheConnectionIsLostAtItsTimeOut) {
    nettest::SettingsDocuments documents("[NETWORK]\nconnection_timeout = 2000\n", "");
    nettest::RecordingShell hostShell, clientShell;
    cNetworkManager host(nettest::HostOnFreePort());
    host.SetGame(&hostShell);
    ASSERT_TRUE(host.StartServer());
    host.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    host.DoneLoadingMap();
    peertest::DelayRelay relay(host.GetGameInfo().mHostAddress.GetPort(), std::chrono::milliseconds(0));
    cNetworkManager client;
    client.SetGame(&clientShell);
    ASSERT_TRUE(client.InitClientConnection(true, "127.0.0.1", relay.Port(), RakNet::UNASSIGNED_RAKNET_GUID, "",
                                            NetID()));
    const auto frame = [&] {
        host.Update(0.01);
        client.Update(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const Clock::time_point joining = Clock::now();
    while (!client.GetGameInfo().mHostGUID.IsAssigned() && SecondsSince(joining) < 10) frame();
    ASSERT_TRUE(client.GetGameInfo().mHostGUID.IsAssigned());
    double seconds = 0, limit = 0;
    ASSERT_TRUE(client.GetServerSilence(seconds, limit));
    EXPECT_EQ(limit, 2.0);

    relay.Cut();
    const Clock::time_point cut = Clock::now();
    double lastRead = 0, mostBehind = 0;
    while (clientShell.events.empty() && SecondsSince(cut) < 10) {
        frame();
        if (!client.GetServerSilence(seconds, limit) || !client.GetGameInfo().mHostGUID.IsAssigned()) continue;
        // Counted from the last datagram before the cut: never behind the time since the cut.
        mostBehind = std::max(mostBehind, SecondsSince(cut) - seconds);
        lastRead = seconds;
    }
    const double lostAfter = SecondsSince(cut);
    ASSERT_FALSE(clientShell.events.empty());
    EXPECT_EQ(clientShell.events[0].mText, "ID_CONNECTION_LOST");
    EXPECT_LT(mostBehind, 0.2);
    // Lost when the silence reached the time-out (it began up to a keep-alive before the cut).
    EXPECT_GT(lastRead, 1.8);
    EXPECT_LT(lostAfter, 2.5);
}

}  // namespace
