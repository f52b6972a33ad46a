#pragma once
// A manager hosting on a free port of 127.0.0.1 with raw peers of the test connected to it: what
// the host sends can be read byte for byte, and what it handles comes from real connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "network_fixture.h"
#include "networklib/replication/networkclientobject.h"
#include "transport/peer_harness.h"

namespace nettest {

class HostingTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        ASSERT_TRUE(net.StartServer());
        // The process's account is the host's: its entry takes a name of its own.
        net.GetClientObjectByGUID(net.GetServerGUID())->SetUserID("QU_host");
    }
    void TearDown() override {
        net.ShutdownNetwork(false);
        NetworkTest::TearDown();
    }
    // Updates the host (and lets the peers' threads work) until the condition holds; false when
    // it never did within the wait.
    bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + peertest::kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            net.Update(0.01);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The peer's connection to the host, accepted.
    bool Connect(peertest::TestPeer& peer) {
        return peer.peer.Connect("127.0.0.1", net.GetGameInfo().mHostAddress.GetPort(), nullptr, 0) ==
                   RakNet::CONNECTION_ATTEMPT_STARTED &&
               Pump([&] { return peer.Saw(RakNet::ID_CONNECTION_REQUEST_ACCEPTED); });
    }

    testsupport::LogCapture log;
    cNetworkManager net{HostOnFreePort()};
};

}  // namespace nettest
