// The world's pause between a server and a client in one process: an admin's requests reach the
// server, which pauses and tells its clients; anyone else's are refused; a single frame runs on
// the server only; a client that becomes ready learns the pause in force.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <lua.hpp>
#include <memory>
#include <string>
#include <thread>

#include "../network_fixture.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/thenet/networkluaproxy.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

namespace {

using Channel = cNetworkMessageChannel;

// Each side's scripts count their pause notices.
constexpr const char* kPauseRecorder = R"(
notices = 0
function GetClientMetricsData() return {} end
function OnServerPauseDirty(paused, autopaused, hold, reason) notices = notices + 1 end
)";

struct Side {
    explicit Side(const NetworkCommandLine& line = {}) : net(line) {
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        EXPECT_EQ(luaL_dostring(sim->GetLuaState(), kPauseRecorder), 0);
        net.SetGame(&shell);
        net.SetSimulation(sim.get());
    }
    ~Side() {
        net.ShutdownNetwork(false);
        net.SetSimulation(nullptr);
    }
    int Notices() {
        lua_State* L = sim->GetLuaState();
        lua_getglobal(L, "notices");
        const int n = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return n;
    }

    nettest::RecordingShell shell;
    std::unique_ptr<Simulation> sim;
    cNetworkManager net;
};

class PauseMessages : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        server = std::make_unique<Side>(nettest::HostOnFreePort());
        client = std::make_unique<Side>();
        ASSERT_TRUE(server->net.StartServer());
        server->net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        server->net.DoneLoadingMap();
        // Both managers share the process's account: the host's own entry takes another name so
        // that the client's user is not taken for the host.
        server->net.GetClientObjectByGUID(server->net.GetServerGUID())->SetUserID("QU_host");
        const uint16_t port = server->net.GetGameInfo().mHostAddress.GetPort();
        ASSERT_TRUE(
            client->net.InitClientConnection(true, "127.0.0.1", port, RakNet::UNASSIGNED_RAKNET_GUID, "", NetID()));
        ASSERT_TRUE(Pump([&] { return Remote() && !Remote()->IsSetupPending() && client->net.IsClient(); }));
    }
    void TearDown() override {
        client.reset();
        server.reset();
        nettest::NetworkTest::TearDown();
    }

    // Updates both sides until the condition holds; false when it never did within the bound.
    bool Pump(const std::function<bool()>& done) {
        for (int frame = 0; frame < 1500; ++frame) {
            server->net.Update(0.01);
            client->net.Update(0.01);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Lets messages already sent arrive (a bounded number of frames).
    void Settle() {
        int frames = 0;
        Pump([&] { return ++frames >= 25; });
    }
    // The server's client object of the joined client.
    cNetworkClientObject2* Remote() {
        for (const auto& [guid, object] : server->net.GetClientObjects())
            if (guid != server->net.GetServerGUID()) return object.get();
        return nullptr;
    }
    // A message the client writes itself, to the server.
    void SendRaw(int slot, const std::function<void(RakNet::BitStream&)>& write) {
        RakNet::BitStream out;
        write(out);
        client->net.GetMessageChannel().SendToServer(slot, out);
    }

    testsupport::LogCapture log;
    std::unique_ptr<Side> server;
    std::unique_ptr<Side> client;
};

TEST_F(PauseMessages, AnAdminsRequestsPauseTheServerAndItsClients) {
    Remote()->SetServerAdmin(true);
    client->net.SendServerPaused(true, "maintenance");
    ASSERT_TRUE(Pump([&] { return client->sim->IsServerPaused(); }));
    EXPECT_TRUE(server->sim->IsServerPaused());
    EXPECT_EQ(server->sim->GetPauseReason(), "maintenance");
    EXPECT_EQ(client->sim->GetPauseReason(), "maintenance");
    EXPECT_EQ(server->Notices(), 1);
    EXPECT_EQ(client->Notices(), 1);

    client->net.SendAutopaused(true);
    ASSERT_TRUE(Pump([&] { return client->sim->IsAutoPauseEnabled(); }));
    EXPECT_TRUE(server->sim->IsAutoPauseEnabled());

    // A single frame runs on the server; its clients are not told.
    client->net.BroadcastFrameAdvance();
    ASSERT_TRUE(Pump([&] { return server->sim->IsFrameAdvancePending(); }));
    Settle();
    EXPECT_FALSE(client->sim->IsFrameAdvancePending());

    // The server lifts its own pause (an empty source) and the client follows.
    server->net.SendServerPaused(false, "ignored when resuming");
    EXPECT_FALSE(server->sim->IsServerPaused());
    EXPECT_EQ(server->sim->GetPauseReason(), "");
    ASSERT_TRUE(Pump([&] { return !client->sim->IsServerPaused(); }));
    EXPECT_FALSE(log.Contains("invalid admin"));
}

TEST_F(PauseMessages, AnyoneElsesRequestsAndForgedStatesAreRefused) {
    client->net.SendServerPaused(true, "prank");
    client->net.SendAutopaused(true);
    client->net.BroadcastFrameAdvance();
    // A state where a request belongs, and a bare frame step, from the connection itself.
    SendRaw(Channel::SLOT_SERVER_PAUSED, [](RakNet::BitStream& out) {
        out.Write(true);
        RakNet::RakString("prank").Serialize(out);
        out.Write(false);
    });
    SendRaw(Channel::SLOT_FRAME_ADVANCE, [](RakNet::BitStream&) {});
    ASSERT_TRUE(Pump([&] { return log.Count("Received server pause request from invalid admin") == 3; }));
    ASSERT_TRUE(Pump([&] { return log.Contains("Received frame advance request from invalid admin"); }));
    Settle();
    EXPECT_FALSE(server->sim->IsServerPaused());
    EXPECT_FALSE(server->sim->IsAutoPauseEnabled());
    EXPECT_FALSE(server->sim->IsFrameAdvancePending());
    EXPECT_FALSE(client->sim->IsServerPaused());
    EXPECT_EQ(server->Notices(), 0);
    EXPECT_EQ(log.Count("Received frame advance request from invalid admin"), 1u);
}

TEST_F(PauseMessages, ANonAdminClientsScriptsSendNoRequestAndRaiseNothing) {
    cNetworkManager::SetInstance(&client->net);
    NetworkLuaProxy::Install(client->sim.get());
    // The arguments are not even read: no script error either.
    const int failed = luaL_dostring(client->sim->GetLuaState(),
                                     "TheNet:SetServerPaused(true) TheNet:SetAutopaused('unread') TheNet:AdvanceFrame()");
    // The proxy goes with the client's simulation, after the test has let the instance go.
    cNetworkManager::SetInstance(nullptr);
    EXPECT_EQ(failed, 0);
    Settle();
    EXPECT_FALSE(log.Contains("from invalid admin"));
    EXPECT_FALSE(server->sim->IsServerPaused());
    EXPECT_FALSE(server->sim->IsAutoPauseEnabled());
    EXPECT_FALSE(server->sim->IsFrameAdvancePending());
}

TEST_F(PauseMessages, TruncatedMessagesChangeNothing) {
    Remote()->SetServerAdmin(true);
    // Messages travel in whole bytes: a flag alone comes without its source, an empty message
    // without any flag.
    SendRaw(Channel::SLOT_SERVER_PAUSED, [](RakNet::BitStream& out) { out.Write(true); });
    SendRaw(Channel::SLOT_AUTOPAUSED, [](RakNet::BitStream&) {});
    ASSERT_TRUE(Pump([&] { return log.Contains("Failed to deserialize source"); }));
    Settle();
    EXPECT_FALSE(server->sim->IsServerPaused());
    EXPECT_FALSE(server->sim->IsAutoPauseEnabled());
}

TEST_F(PauseMessages, AnotherWorldsPauseAndStepRunHereAndReachTheClients) {
    RakNet::BitStream state;
    state.Write(true);
    RakNet::RakString("master").Serialize(state);
    state.Write(false);
    server->net.GetMessageChannel().ReplayFromShard(Channel::SLOT_SERVER_PAUSED, state);
    EXPECT_TRUE(server->sim->IsServerPaused());
    EXPECT_EQ(server->sim->GetPauseReason(), "master");
    ASSERT_TRUE(Pump([&] { return client->sim->IsServerPaused(); }));

    RakNet::BitStream step;
    server->net.GetMessageChannel().ReplayFromShard(Channel::SLOT_FRAME_ADVANCE, step);
    EXPECT_TRUE(server->sim->IsFrameAdvancePending());
}

TEST_F(PauseMessages, AClientThatBecomesReadyLearnsThePauseInForce) {
    server->net.SendServerPaused(true, "night");
    server->sim->SetAutoPaused(true);
    Settle();
    ASSERT_TRUE(client->sim->IsServerPaused());  // it was told when it happened, too
    client->sim->SetServerPaused(false, "");     // as a client that missed it
    client->net.DoneLoadingMap();
    ASSERT_TRUE(Pump([&] { return client->sim->IsServerPaused() && client->sim->IsAutoPaused(); }));
    EXPECT_EQ(client->sim->GetPauseReason(), "night");
    EXPECT_FALSE(client->sim->IsAutoPauseEnabled());
}

}  // namespace
