// How a join is asked for (addresses and connection strings), the user folders' names, a host
// that cannot open its port, and what a client makes of a host's word to try again.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include "../manual_clock.h"
#include "../network_fixture.h"
#include "../web_fixture.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/messages/gamemessageids.h"
#include "systemlib/appversion.h"
#include "systemlib/ipcmanager.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"

namespace {

using JoinRequests = nettest::NetworkTest;

TEST_F(JoinRequests, AnAddressGivesItsPortAfterTheColon) {
    const struct {
        const char* address;
        const char* host;
        uint16_t port;
    } cases[] = {{"127.0.0.1", "127.0.0.1", 10999},
                 {"127.0.0.1:", "127.0.0.1", 10999},
                 {"127.0.0.1:abc", "127.0.0.1", 0},
                 {"127.0.0.1:11001", "127.0.0.1", 11001}};
    for (const auto& c : cases) {
        cNetworkManager net;
        net.OnDirectJoinRequested(c.address, "", NetID(), "", "");
        EXPECT_TRUE(net.HasPendingConnection()) << c.address;
        EXPECT_EQ(net.GetPendingConnection().GetDirectAddress(), c.host) << c.address;
        EXPECT_EQ(net.GetPendingConnection().GetDirectPort(), c.port) << c.address;
    }
    // The capture outlives the manager: its network thread may still log on its way out.
    testsupport::LogCapture log;
    cNetworkManager net;
    net.OnDirectJoinRequested("", "secret", NetID(), "", "");
    EXPECT_FALSE(net.HasPendingConnection());
    EXPECT_TRUE(log.Contains("[Connect] [Warning] Invalid OnDirectJoinRequested call made"));
    EXPECT_TRUE(log.Contains("OnDirectJoinRequested( '', '*****', '' )"));
}

TEST_F(JoinRequests, AConnectionStringReadsEveryTokenAsAKey) {
    cNetworkManager net;
    net.OnRichPresenceJoinRequested("+connect 127.0.0.1:11002 +password +connect");
    EXPECT_EQ(net.GetPendingConnection().GetDirectPort(), 11002);
    EXPECT_EQ(net.GetPendingConnection().GetPassword(), "+connect");

    net.OnRichPresenceJoinRequested("+password pw +connect_rowid row7 +connect 127.0.0.1 +password");
    EXPECT_EQ(net.GetPendingConnection().GetPassword(), "pw");  // a key in last place has no value
    EXPECT_EQ(net.GetPendingConnection().GetRowId(), "row7");

    testsupport::LogCapture log;
    net.OnRichPresenceJoinRequested("+password hunter2 +connect_netid");
    EXPECT_TRUE(
        log.Contains("OnRichPresenceJoinRequested: Failed to parse connection string: "
                     "'+password ***** +connect_netid'"));
    EXPECT_FALSE(log.Contains("hunter2"));
}

// A host that holds a client's introduction long before telling it to try again was waiting for
// its account service's check of the client: the client's reason says that the service is slow.
// Told soon, it adds nothing: the server takes no one just now.
TEST_F(JoinRequests, ToldToTryAgainAfterALongWaitTheClientSaysTheAccountServiceIsSlow) {
    webtest::ManualClock clock;
    const struct {
        double held;
        const char* details;
    } cases[] = {{1, ""}, {31, "The server's account service is slow: it did not vouch for this player in 31 s."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        peertest::TestPeer host;
        cServerListing listing;
        listing.name = "Slow";
        listing.offline = true;
        listing.v = AppVersion::GetVersionNumber();
        listing.platform = 1;
        RakNet::BitStream pong;
        listing.SerializeForOfflinePing(pong);
        host.peer.SetOfflinePingResponse(reinterpret_cast<const char*>(pong.GetData()), pong.GetNumberOfBytesUsed());
        nettest::RecordingShell shell;
        cNetworkManager client;
        client.SetGame(&shell);
        ASSERT_TRUE(
            client.InitClientConnection(true, "127.0.0.1", host.Port(), RakNet::UNASSIGNED_RAKNET_GUID, "", NetID()));
        const auto frame = [&] {
            client.Update(0.01);
            clock.Advance(0.01);
        };
        peertest::Received introduction;
        ASSERT_TRUE(webtest::PumpUntil(frame, [&] {
            return host.WaitFor(ID_GLR_HANDSHAKE_CLIENT_INFO, &introduction, std::chrono::milliseconds(0));
        }));
        clock.Advance(c.held);
        host.peer.CloseConnectionWithReason(introduction.guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
        ASSERT_TRUE(webtest::PumpUntil(frame, [&] { return !shell.events.empty(); }));
        EXPECT_EQ(shell.events[0].mText, "ID_GLR_INCOMING_CONNECTIONS_DISABLED");
        EXPECT_EQ(shell.events[0].mDetails, c.details);
    }
}

TEST(UserPaths, EncodedUserIdsAreFolderNamesOfDigitsAndCapitals) {
    const struct {
        const char* userId;
        const char* path;
    } cases[] = {
        {"abc", "/_I9CO"},    // a third character other than '_' starts the name with '_'
        {"ab_c", "/I9CO"},    // a third '_' is left out
        {"OU_", "/C7G"},      // "OU" alone: 12 bits in 3 digits
        {"a b", "/__C4G64"},  // a blank: every byte packed
    };
    for (const auto& c : cases) {
        std::string path;
        cNetworkManager::AppendEncodedUserPath(path, c.userId);
        EXPECT_EQ(path, c.path) << c.userId;
    }
    std::string plain = "session";
    cNetworkManager::AppendPlainUserPath(plain, "OU_5");
    EXPECT_EQ(plain, "session/OU_5_");
    EXPECT_TRUE(cNetworkManager::IsValidUserIdName("OU_12-ab"));
    EXPECT_FALSE(cNetworkManager::IsValidUserIdName("../x"));
    EXPECT_FALSE(cNetworkManager::IsValidUserIdName(std::string(65, 'a')));
    EXPECT_FALSE(cNetworkManager::IsValidUserIdName(""));
}

using PortInUse = nettest::NetworkTest;

TEST_F(PortInUse, AHostWhosePortIsTakenFailsWithItsReasonAndSignal) {
    IPCManager ipc;
    ipc.SetEnabled(true);
    SetIPCManager(&ipc);
    // An offline host is LAN only, whose ports lie in [10998, 11018]: take one of them first.
    std::unique_ptr<RakNet::RakPeer> taken;
    uint16_t port = cNetworkManager::kLanOnlyFirstPort;
    for (; port <= cNetworkManager::kLanOnlyLastPort && !taken; ++port) {
        auto peer = std::make_unique<RakNet::RakPeer>();
        RakNet::SocketDescriptor socket(port, "127.0.0.1");
        if (peer->Startup(4, &socket, 1) == RakNet::RAKNET_STARTED) taken = std::move(peer);
    }
    ASSERT_TRUE(taken) << "every port of the LAN range is in use";
    NetworkCommandLine line = nettest::HostOnFreePort();
    line.port = taken->GetMyBoundAddress().GetPort();
    line.signalPrefix = "GLR_NetTest" + std::to_string(getpid());
    nettest::RecordingShell shell;
    {
        cNetworkManager net(line);
        net.SetGame(&shell);
        EXPECT_FALSE(net.StartServer());
        EXPECT_FALSE(net.IsInNetworkGame());
        EXPECT_FALSE(net.IsServer());
    }
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].mText, "ID_GLR_INITIALIZATION_FAILED");
    EXPECT_TRUE(shell.events[0].mHasDetails);
    EXPECT_EQ(shell.events[0].mDetails, "SOCKET_PORT_ALREADY_IN_USE");
    EXPECT_FALSE(shell.events[0].mReset);
    EXPECT_EQ(sem_trywait(ipc.GetSignal(line.signalPrefix + kSignalErrPort)), 0);
    EXPECT_NE(sem_trywait(ipc.GetSignal(line.signalPrefix + kSignalErrStartup)), 0);
    SetIPCManager(nullptr);
    taken->Shutdown(0);
}

// The process's manager is what the online services ask; its ping peer serves the browser
// without starting a session, and a manager that goes leaves the default behind.
TEST_F(JoinRequests, TheProcessManagerServesTheOnlineServices) {
    OnlineNetwork* const standIn = &GetOnlineNetwork();
    {
        cNetworkManager net;
        cNetworkManager::SetInstance(&net);
        EXPECT_EQ(&GetOnlineNetwork(), &net);
        cServerListing own;
        EXPECT_FALSE(net.BuildOwnServerListing(own));
        EXPECT_FALSE(net.Ping("127.0.0.1", 1));
        net.StartOfflinePeer();
        ASSERT_TRUE(net.HasPeer());
        peertest::TestPeer server;
        EXPECT_TRUE(net.Ping("127.0.0.1", server.Port()));
        EXPECT_FALSE(net.IsNetworkSessionActive());
        EXPECT_EQ(net.GetSearchState(), OnlineNetwork::kOnlineSearch);
        cNetworkManager::SetInstance(nullptr);
        EXPECT_EQ(&GetOnlineNetwork(), standIn);
        cNetworkManager::SetInstance(&net);
    }
    EXPECT_EQ(&GetOnlineNetwork(), standIn);
    EXPECT_EQ(cNetworkManager::Get(), nullptr);
}

}  // namespace
