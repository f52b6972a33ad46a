// The transport between two processes: this test's peer and transport_peer, on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_harness.h"
#include "support/report_file.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"
#include "tools/transport_peer_messages.h"
#include "transport/offlinemessages.h"

using namespace peertest;
using namespace RakNet;

namespace {

// transport_peer with the given arguments; what it reports is read back from its file.
class PeerProcess : public testsupport::ReportFile {
public:
    explicit PeerProcess(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-report", Path()});
        mChild = std::make_unique<ChildProcess>(GLR_TRANSPORT_PEER_PATH, arguments, "");
        mChild->SetTerminateGrace(std::chrono::milliseconds(2000));
        EXPECT_TRUE(mChild->Start("", ""));
    }

    std::string WaitForLine(const std::string& prefix) const { return ReportFile::WaitForLine(prefix, kWait); }
    std::string Value(const std::string& key) const { return ReportFile::Value(key, kWait); }
    unsigned short Port() const { return static_cast<unsigned short>(std::stoul("0" + Value("port"))); }
    RakNetGUID Guid() const {
        RakNetGUID guid;
        guid.FromString(Value("guid"));
        return guid;
    }
    ChildProcess& Child() { return *mChild; }

private:
    std::unique_ptr<ChildProcess> mChild;
};

TEST(TwoProcesses, ConnectAndLearnEachOthersGuid) {
    PeerProcess server({"-listen"});
    TestPeer client;
    ASSERT_EQ(client.peer.Connect("127.0.0.1", server.Port(), nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    Received accepted;
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
    EXPECT_EQ(accepted.guid, server.Guid());
    EXPECT_FALSE(server.WaitForLine("recv 19 " + client.peer.GetMyGUID().ToString()).empty());
}

TEST(TwoProcesses, AWrongPasswordAndAFullServerAreRefused) {
    PeerProcess server({"-listen", "-password", "secret", "-maxincoming", "1"});
    TestPeer wrong, first, second;
    const unsigned short port = server.Port();
    ASSERT_EQ(wrong.peer.Connect("127.0.0.1", port, "guess", 5), CONNECTION_ATTEMPT_STARTED);
    EXPECT_TRUE(wrong.WaitFor(ID_INVALID_PASSWORD));
    ASSERT_EQ(first.peer.Connect("127.0.0.1", port, "secret", 6), CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(first.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_EQ(second.peer.Connect("127.0.0.1", port, "secret", 6), CONNECTION_ATTEMPT_STARTED);
    EXPECT_TRUE(second.WaitFor(ID_NO_FREE_INCOMING_CONNECTIONS));
    EXPECT_FALSE(server.HasPrefix("recv 19 " + wrong.peer.GetMyGUID().ToString()));
    EXPECT_FALSE(server.HasPrefix("recv 19 " + second.peer.GetMyGUID().ToString()));
}

TEST(TwoProcesses, ACloseWithAReasonArrivesAsThatByteOnBothSides) {
    TestPeer server;
    PeerProcess client({"-connect", std::to_string(server.Port())});
    Received incoming;
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    server.peer.CloseConnectionWithReason(incoming.guid, 141, true);
    EXPECT_TRUE(server.WaitFor(141));
    EXPECT_FALSE(client.WaitForLine("recv 141 " + server.peer.GetMyGUID().ToString() + " 1").empty());
}

TEST(TwoProcesses, AKilledPeerIsLostAfterTheTimeout) {
    TestPeer server;
    server.peer.SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
    PeerProcess client({"-connect", std::to_string(server.Port())});
    Received incoming, lost;
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    ASSERT_TRUE(SafeTerminateProcess(client.Child().GetHandle(), std::chrono::milliseconds(2000)));
    EXPECT_TRUE(Eventually([&] { return client.Child().HasExited(); }));
    ASSERT_TRUE(server.WaitFor(ID_CONNECTION_LOST, &lost));
    EXPECT_EQ(lost.guid, incoming.guid);
}

TEST(TwoProcesses, APingGetsTheResponseOnlyWhenItAsksForIt) {
    PeerProcess server({"-listen", "-response", "a listing"});
    TestPeer client;
    const unsigned short port = server.Port();
    ASSERT_TRUE(client.peer.Ping("127.0.0.1", port, false));
    Received pong;
    ASSERT_TRUE(client.WaitFor(ID_UNCONNECTED_PONG, &pong));
    EXPECT_EQ(std::string(pong.bytes.begin() + 9, pong.bytes.end()), "a listing");
    EXPECT_EQ(pong.guid, server.Guid());

    // The same ping with its last bit 0, sent from the client's own socket.
    offline::Ping ping;
    ping.sender = client.peer.GetMyGUID();
    ping.wantsResponse = false;
    const std::vector<uint8_t> bytes = offline::WritePing(ping);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from = to;
    from.sin_port = 0;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t answer[1024];
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    offline::Ping unused;
    offline::Pong bare;
    ASSERT_GT(n, 0);
    ASSERT_EQ(offline::Parse(answer, static_cast<size_t>(n), unused, bare), offline::Kind::kPong);
    EXPECT_EQ(bare.responseLength, 0u);
}

TEST(TwoProcesses, APortInUseFailsTheStartup) {
    TestPeer first;
    PeerProcess second({"-port", std::to_string(first.Port())});
    EXPECT_EQ(second.Value("startup"), std::to_string(SOCKET_PORT_ALREADY_IN_USE));
}

TEST(TwoProcesses, TenThousandReliableOrderedMessagesArriveWholeAndInOrder) {
    constexpr uint32_t kCount = 10000;
    TestPeer server;
    PeerProcess client({"-connect", std::to_string(server.Port()), "-send", std::to_string(kCount)});
    // The first messages are already queued behind the connection notice when the test takes
    // the notice, as they are whenever this thread is slow: the stream must still be read whole.
    const uint64_t firstTwo = transportpeer::MessageSize(0) + transportpeer::MessageSize(1);
    ASSERT_TRUE(Eventually([&] {
        RakNetStatistics stats;
        return server.peer.GetStatistics(UNASSIGNED_SYSTEM_ADDRESS, &stats) &&
               stats.runningTotal[USER_MESSAGE_BYTES_RECEIVED_PROCESSED] >= firstTwo;
    }));
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
    // WaitFor keeps everything it drained besides the notice in the log: the stream starts there.
    uint32_t next = 0;
    size_t fragmented = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (next < kCount && std::chrono::steady_clock::now() < deadline) {
        server.Drain();
        if (server.log.empty()) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        for (const Received& r : server.log) {
            if (r.id != ID_USER_PACKET_ENUM) continue;
            const std::vector<unsigned char> expected = transportpeer::MakeMessage(next);
            ASSERT_EQ(r.bytes.size(), expected.size()) << "message " << next;
            ASSERT_TRUE(r.bytes == expected) << "message " << next;
            fragmented += expected.size() > 1400;
            ++next;
        }
        server.log.clear();
    }
    EXPECT_EQ(next, kCount);
    EXPECT_GT(fragmented, 100u);
}

std::string Filled(MessageID id, size_t length) {
    std::string bytes(length, 'x');
    bytes[0] = static_cast<char>(id);
    return bytes;
}

bool HeardClosed(TestPeer& peer) {
    peer.Drain();
    for (const Received& r : peer.log)
        if (r.closed || r.id == ID_DISCONNECTION_NOTIFICATION || r.id == ID_CONNECTION_LOST) return true;
    return false;
}

// A player whose client process ended without a word joins again at once from the address and
// port its last link had: the host still holds that link and resends to that port what it was
// sending, which reaches the new client's socket. None of it may pass for the new link's.
TEST(TwoProcesses, AClientKilledWhileItsHostSendsItJoinsAgainFromItsPort) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TestPeer host;
        PeerProcess killed({"-connect", std::to_string(host.Port())});
        Received first;
        ASSERT_TRUE(host.WaitFor(ID_NEW_INCOMING_CONNECTION, &first));
        const unsigned short port = killed.Port();
        ASSERT_TRUE(killed.Child().Kill());
        // What the host sends the player it does not know is gone: resent to its port until the
        // link times out.
        for (int i = 0; i < 4; ++i) {
            const std::string part = Filled(ID_USER_PACKET_ENUM + 7, 20000 + i);
            host.peer.Send(part.data(), static_cast<int>(part.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                           AddressOrGUID(first.guid), false);
            const std::string small = Filled(ID_USER_PACKET_ENUM + 8, 30);
            host.peer.Send(small.data(), static_cast<int>(small.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                           AddressOrGUID(first.guid), false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        TestPeer again(8, 16, "127.0.0.1", port);
        ASSERT_EQ(again.Port(), port);
        ASSERT_TRUE(Connect(again, host));
        // The old link's resends (the first after 200 ms, the next 400 ms later) reach the new
        // client's socket meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // The new link carries the host's messages, large and small, in order, and nothing of the old.
        for (int i = 0; i < 5; ++i) {
            const std::string part = Filled(ID_USER_PACKET_ENUM + 1, 30000 + i);
            host.peer.Send(part.data(), static_cast<int>(part.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                           AddressOrGUID(again.peer.GetMyGUID()), false);
        }
        int got = 0, stale = 0;
        ASSERT_TRUE(Eventually([&] {
            again.Drain();
            got = stale = 0;
            for (const Received& r : again.log) {
                got += r.id == ID_USER_PACKET_ENUM + 1;
                stale += r.id == ID_USER_PACKET_ENUM + 7 || r.id == ID_USER_PACKET_ENUM + 8;
            }
            return got == 5;
        })) << got << " of 5 came";
        EXPECT_EQ(stale, 0);
        const std::string ask = Filled(ID_USER_PACKET_ENUM + 2, 10);
        ASSERT_NE(again.peer.Send(ask.data(), static_cast<int>(ask.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                  AddressOrGUID(host.peer.GetMyGUID()), false),
                  0u);
        ASSERT_TRUE(host.WaitFor(ID_USER_PACKET_ENUM + 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(HeardClosed(again));
    }
}

}  // namespace
