// TheNet: one object without a constructor, its hosting and join methods on the manager, and the
// network events it hands to the scripts.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "../network_fixture.h"
#include "networklib/messages/networkmessagechannel.h"
#include "support/bit_strings.h"
#include "systemlib/processflavour.h"
#include "transport/rakpeer.h"

namespace {

using nettest::TheNetTest;

TEST_F(TheNetTest, ThereIsOneObjectAndItsMethodsNeedIt) {
    EXPECT_EQ(Run("assert(NetworkProxy.new == nil)"), "");
    EXPECT_NE(Run("NetworkProxy()"), "");
    EXPECT_EQ(Run("assert(tostring(TheNet):find('^NetworkProxy %(') ~= nil)"), "");
    EXPECT_NE(Run("TheNet.StartClient('127.0.0.1')").find("NetworkProxy expected, got string"), std::string::npos);
    // The server's mod download is nothing on a client, whatever it is given.
    for (const char* method :
         {"BeginServerModSetup", "ServerModSetup", "ServerModCollectionSetup", "DownloadServerMods"})
        for (const char* arguments : {"", "1, 2, 3", "nil, {}"})
            EXPECT_EQ(Run(std::string("assert(select('#', TheNet:") + method + "(" + arguments + ")) == 0)"), "")
                << method << "(" << arguments << ")";
    EXPECT_NE(Run("TheNet:JoinServerResponse('yes')"), "");
}

TEST_F(TheNetTest, ArgumentsAreCheckedTheHostsWay) {
    const struct {
        const char* chunk;
        const char* error;  // empty: accepted
    } cases[] = {
        {"TheNet:StartClient({})", "string expected, got table"},
        {"TheNet:NotifyLoadingState('x', 'text')", "number expected, got string"},
        {"TheNet:Disconnect(1)", "boolean expected, got number"},
        {"TheNet:SetAllowNewPlayersToConnect(nil)", "boolean expected, got nil"},
        {"TheNet:NotifyLoadingState(2, 7)", ""},  // numbers pass as text
        {"TheNet.IsOnlineMode('TheNet')", "NetworkProxy expected, got string"},
        {"TheNet:SetCloudServerInitiatorUserId(false)", "string expected, got boolean"},
    };
    for (const auto& c : cases) {
        const std::string error = Run(c.chunk);
        if (*c.error == 0)
            EXPECT_EQ(error, "") << c.chunk;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << ": " << error;
    }
    // A handle whose object is gone (as its collector leaves it).
    lua_State* L = sim->GetLuaState();
    std::unique_ptr<NetworkLuaProxy> gone(LuaBinder<NetworkLuaProxy>::Push(L, new NetworkLuaProxy(sim.get())));
    *static_cast<NetworkLuaProxy**>(lua_touserdata(L, -1)) = nullptr;
    lua_setglobal(L, "Empty");
    EXPECT_NE(Run("TheNet.IsOnlineMode(Empty)").find("Bad argument supplied."), std::string::npos);
    EXPECT_EQ(Run("assert(TheNet:SetCloudServerInitiatorUserId('QU_1', 2, 'last') == 'last')"), "");
}

TEST_F(TheNetTest, StartServerPicksTheSlotAndItsSavePath) {
    const struct {
        const char* name;
        uint32_t selectedBefore;  // 0: none
        const char* chunk;
        const char* savePath;  // under the storage root; empty: no override
        uint32_t slotAfter;
    } cases[] = {
        // Without a slot the world is saved where the manager hosts it: the slot selected before.
        {"no arguments", 0, "started = TheNet:StartServer()", "Cluster_1/Master/save/", 1},
        {"slot selected before", 3, "started = TheNet:StartServer(false)", "Cluster_3/Master/save/", 3},
        {"slot given", 0, "started = TheNet:StartServer(false, 2, {privacy_type = 0})", "Cluster_2/Master/save/", 2},
        {"legacy path", 0,
         "started = TheNet:StartServer(true, 2, {privacy_type = PRIVACY_TYPE.FRIENDS, use_legacy_session_path = true})",
         "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersistentStorage::SetSavePathOverride("");
        if (c.selectedBefore) net.SetClusterSlot(c.selectedBefore);
        ASSERT_EQ(Run("PRIVACY_TYPE = {FRIENDS = 1}"), "");
        ASSERT_EQ(Run(c.chunk), "");
        EXPECT_EQ(Global("started"), "true");
        EXPECT_TRUE(net.IsServer());
        EXPECT_EQ(net.GetClusterSlot(), c.slotAfter);
        const std::string expected = *c.savePath ? PersistentStorage::GetUserStoragePath() + c.savePath : "";
        EXPECT_EQ(PersistentStorage::GetSavePathOverride(), expected);
        net.ShutdownNetwork(false);
    }
    // Argument 3 must be a table once a slot is given.
    EXPECT_NE(Run("TheNet:StartServer(true, 2, 5)"), "");
}

TEST_F(TheNetTest, ADedicatedServerKeepsItsOwnSavePath) {
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    PersistentStorage::SetSavePathOverride("");
    const std::string error = Run("started = TheNet:StartServer(false)");
    SetProcessFlavour(ProcessFlavour::Client);
    ASSERT_EQ(error, "");
    EXPECT_EQ(Global("started"), "true");
    EXPECT_EQ(PersistentStorage::GetSavePathOverride(), "");
    net.ShutdownNetwork(false);
}

TEST_F(TheNetTest, AFailedStartReportsFalseAndTouchesNoSavePath) {
    // An offline host is LAN only: it fails on a port of the LAN range that another peer holds.
    std::unique_ptr<RakNet::RakPeer> taken;
    for (uint16_t port = cNetworkManager::kLanOnlyFirstPort; port <= cNetworkManager::kLanOnlyLastPort && !taken;
         ++port) {
        auto peer = std::make_unique<RakNet::RakPeer>();
        RakNet::SocketDescriptor socket(port, "127.0.0.1");
        if (peer->Startup(4, &socket, 1) == RakNet::RAKNET_STARTED) taken = std::move(peer);
    }
    ASSERT_TRUE(taken) << "every port of the LAN range is in use";
    NetworkCommandLine line = nettest::HostOnFreePort();
    line.port = taken->GetMyBoundAddress().GetPort();
    cNetworkManager busy{line};
    busy.SetGame(&shell);
    cNetworkManager::SetInstance(&busy);
    PersistentStorage::SetSavePathOverride("");
    EXPECT_EQ(Run("started = TheNet:StartServer(false)"), "");
    cNetworkManager::SetInstance(&net);
    EXPECT_EQ(Global("started"), "false");
    EXPECT_EQ(PersistentStorage::GetSavePathOverride(), "");
    ASSERT_FALSE(shell.events.empty());
    EXPECT_EQ(shell.events.back().mText, "ID_GLR_INITIALIZATION_FAILED");
}

TEST_F(TheNetTest, ClosingTheScriptsMidGameLeavesTheRoles) {
    const auto reopen = [this] {
        net.SetSimulation(nullptr);
        sim = std::make_unique<Simulation>(&shell);  // the old state closes, its TheNet with it
        sim->CreateLuaState();
        NetworkLuaProxy::Install(sim.get());
        net.SetSimulation(sim.get());
    };
    ASSERT_EQ(Run("TheNet:StartServer(false)"), "");
    reopen();
    EXPECT_TRUE(net.IsServer());
    EXPECT_TRUE(log.Contains("~NetworkLuaProxy()"));
    net.ShutdownNetwork(true);
    net.SetRoles(true, true);
    reopen();  // outside a network game the roles go
    EXPECT_FALSE(net.IsServer());
    EXPECT_FALSE(net.IsClient());
}

TEST_F(TheNetTest, StartClientAndJoinResponsesFillThePendingConnection) {
    const struct {
        const char* chunk;
        const char* address;
        uint16_t port;
        const char* guid;  // empty: unassigned
        const char* password;
    } cases[] = {
        {"return TheNet:StartClient('127.0.0.1')", "127.0.0.1", 10999, "", ""},
        {"return TheNet:StartClient('127.0.0.1', 10998, nil, 'pw')", "127.0.0.1", 10998, "", "pw"},
        {"return TheNet:StartClient('127.0.0.1', 11003.7, '77', 'pw', '76561198000000001')", "127.0.0.1", 11003, "77",
         "pw"},
        // A join the scripts start from a listing's GUID alone.
        {"return TheNet:JoinServerResponse(false, '12345', 5)", "", 0, "12345", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        ASSERT_EQ(Run((std::string("started = (function() ") + c.chunk + " end)()").c_str()), "");
        EXPECT_EQ(Global("started"), "true");
        const PendingConnection& pending = net.GetPendingConnection();
        EXPECT_EQ(pending.GetDirectAddress(), c.address);
        EXPECT_EQ(pending.GetDirectPort(), c.port);
        EXPECT_EQ(pending.GetServerGUID().IsAssigned() ? pending.GetServerGUID().ToString() : "", c.guid);
        EXPECT_EQ(pending.GetPassword(), c.password);
        EXPECT_EQ(Run("TheNet:Disconnect(false)"), "");
    }

    // A join waiting on the scripts for this server takes the password and goes on.
    cServerListing listing;
    listing.guid.FromString("4242");
    PendingConnection& pending = net.GetPendingConnection();
    pending.SetTarget(false, "127.0.0.1", 11005, listing.guid, "", NetID());
    pending.SetListing(listing);
    pending.SetAwaitingJoinResponse();
    EXPECT_EQ(Run("assert(TheNet:JoinServerResponse(false, 4242, 'secret') == true)"), "");
    EXPECT_EQ(pending.GetPassword(), "secret");
    EXPECT_NE(pending.GetState(), PendingConnection::kAwaitingJoinResponse);
    EXPECT_TRUE(log.Contains("[Connect] Got join server response from lua"));
    EXPECT_EQ(Run("assert(TheNet:JoinServerResponse(true, 4242) == false)"), "");
    EXPECT_EQ(pending.GetState(), PendingConnection::kIdle);
}

TEST_F(TheNetTest, ChildProcessesCloudRequestsAndLoadingStates) {
    EXPECT_EQ(Run("assert(TheNet:GetChildProcessStatus() == 0 and TheNet:GetChildProcessError() == false)"), "");
    auto master = std::make_unique<cDedicatedServerProcess>();
    auto second = std::make_unique<cDedicatedServerProcess>();
    master->OnSignal("_Ready");
    second->OnSignal("_Starting");
    cDedicatedServerProcess& secondRef = *second;
    net.SetDedicatedServerProcesses(std::move(master), std::move(second));
    EXPECT_EQ(Run("assert(TheNet:GetChildProcessStatus() == 1 and TheNet:GetChildProcessError() == false)"), "");
    secondRef.OnSignal("_ErrPort");
    EXPECT_EQ(Run("assert(TheNet:GetChildProcessError() == true)"), "");
    net.SetDedicatedServerProcesses(std::make_unique<cDedicatedServerProcess>(), nullptr);
    EXPECT_EQ(Run("assert(TheNet:GetChildProcessStatus() == 0 and TheNet:GetChildProcessError() == false)"), "");

    EXPECT_EQ(Run("TheNet:StartCloudServerRequestProcess('a', 'b', nil, 'fr', 'e', 'f', true)"), "");
    EXPECT_EQ(Run("assert(TheNet:GetCloudServerRequestState() == 1)"), "");
    net.Update(1.0 / 60.0);
    EXPECT_EQ(Run("TheNet:CancelCloudServerRequest()"), "");
    EXPECT_EQ(Run("assert(TheNet:GetCloudServerRequestState() == 2 and TheNet:GetCloudServerId() == '')"), "");

    EXPECT_EQ(Run("TheNet:SetDeferredServerShutdownRequested()"), "");
    EXPECT_EQ(Run("assert(TheNet:GetDeferredServerShutdownRequested() == true)"), "");

    // A client script's "done loading": the state is logged and handed on, the session stays.
    ASSERT_EQ(Run("TheNet:StartClient('127.0.0.1', 11006)"), "");
    net.SetClientCacheSessionIdentifier("ABC");
    EXPECT_EQ(Run("function NotifyLoadingState(state, text) loaded = {state, text} end "
                  "TheNet:NotifyLoadingState(4, 'ready')"),
              "");
    EXPECT_EQ(Run("assert(loaded[1] == 4 and loaded[2] == 'ready')"), "");
    EXPECT_TRUE(log.Contains("LOADING_STATE_DONE_LOADING"));
    EXPECT_EQ(net.GetClientCacheSessionIdentifier(), "ABC");
}

TEST_F(TheNetTest, TheNetworkEventsReachTheScripts) {
    EXPECT_EQ(Run("function OnNetworkDisconnect(reason, reset, keep, details)"
                  "  got = {reason, reset, keep, details} end "
                  "function OnPushPopupDialog(text) popup = text end"),
              "");
    net.PushNetworkDisconnectEvent("ID_GLR_USER_KICKED", true, true, nullptr);
    EXPECT_EQ(Run("assert(got[1] == 'ID_GLR_USER_KICKED' and got[2] == true and got[3] == true and got[4] == nil)"),
              "");
    net.SetPopupDialogDuringUpdateReason("hello");
    net.Update(1.0 / 60.0);
    EXPECT_EQ(Run("assert(popup == 'hello')"), "");

    EXPECT_EQ(Run("function OnPlayerLeave(guid, announced) left = {guid, announced} end"), "");
    cEvent leave;
    leave.type = cNetworkManager::kEventPlayerLeft;
    leave.mValue = static_cast<int32_t>(0xF0000001u);
    leave.mLeftCleanly = true;
    sim->GetGame().GetSecondEventDispatcher()->Dispatch(leave);
    EXPECT_EQ(Run("assert(left[1] == 4026531841 and left[2] == true)"), "");
}

// The game events share ids with the network's: 7 is also the floating keyboard's dismissal.
TEST_F(TheNetTest, TheKeyboardsDismissalIsNoDisconnectAndADisconnectNoDismissal) {
    struct Count : cEventListener {
        bool HandleEvent(const cEvent&) override { return ++seen, false; }
        int seen = 0;
    } dismissals;
    shell.gameEvents.AddListener(&dismissals, Simulation::kEventTextInputDismissed);
    EXPECT_EQ(Run("function OnNetworkDisconnect() disconnected = true end"), "");
    cEvent dismissed;
    dismissed.type = Simulation::kEventTextInputDismissed;
    shell.gameEvents.Dispatch(dismissed);
    EXPECT_EQ(Global("disconnected"), "nil");
    EXPECT_EQ(dismissals.seen, 1);

    net.PushNetworkDisconnectEvent("ID_GLR_USER_KICKED", false, true, nullptr);
    EXPECT_EQ(Global("disconnected"), "true");
    EXPECT_EQ(dismissals.seen, 1);
    shell.gameEvents.RemoveListener(&dismissals);
}

// A script that ends the session from a remote call's handler does so while the peer is still
// inside its Receive (the call came through its plug-in): the session ends at once, the calls
// still queued are dropped, and the peer outlives its own Receive.
TEST_F(TheNetTest, DisconnectFromARemoteCallEndsTheSessionInsideTheReceive) {
    // A dedicated host lists no player of its own, so the client may share the process's user.
    net.GetPunchthrough().SetDedicated(true);
    ASSERT_EQ(
        Run("assert(TheNet:StartServer(false)) TheNet:BeginSession() TheNet:DoneLoadingMap() "
            "function HandleRPC(sender, parity, code, data) calls = (calls or 0) + 1 TheNet:Disconnect(false) end"),
        "");
    ASSERT_NE(net.GetPeer(), nullptr);
    const uint16_t port = net.GetPeer()->GetMyBoundAddress().GetPort();

    nettest::RecordingShell clientShell;
    cNetworkManager client;
    cNetworkManager::SetInstance(&net);  // a new manager clears it: TheNet stays the server's
    client.SetGame(&clientShell);
    ASSERT_TRUE(client.InitClientConnection(true, "127.0.0.1", port, RakNet::UNASSIGNED_RAKNET_GUID, "", NetID()));
    const auto frame = [&] {
        net.Update(1.0 / 60.0);
        client.Update(1.0 / 60.0);
        const PendingConnection& pending = client.GetPendingConnection();
        // The client has no scripts to answer the join question: the test answers it.
        if (pending.GetState() == PendingConnection::kAwaitingJoinResponse)
            client.OnJoinServerResponse(false, pending.GetListing().guid, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto connected = [&] {
        return client.IsClient() && client.GetServerGUID().IsAssigned() &&
               net.GetClientObjectByGUID(RakNet::RakNetGUID(client.GetMyGUID())) != nullptr;
    };
    for (int i = 0; i < 2000 && !connected(); ++i) frame();
    ASSERT_TRUE(connected());

    // Two calls: the first ends the session, the second must not reach the scripts.
    for (int call = 0; call < 2; ++call) {
        RakNet::BitStream payload;
        testsupport::Fill(payload, "0 0000101 0100101");
        client.GetMessageChannel().SendToServer(cNetworkMessageChannel::Slot::SLOT_SERVER_RPC, payload);
    }
    client.Update(1.0 / 60.0);
    for (int i = 0; i < 2000 && Global("calls") == "nil"; ++i) frame();
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(Global("calls"), "1");
    EXPECT_FALSE(net.IsInNetworkGame());
    EXPECT_EQ(net.GetPeer(), nullptr);
    client.ShutdownNetwork(false);
}

}  // namespace
