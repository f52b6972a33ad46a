// The batched receive: the link layer is served a pass's batch in order and unchanged, a pass
// reads its share and the next serves what it left first, the connections' own sockets are read
// before the peer's, datagrams the layer cannot use are dropped without ending a pass, every other
// socket is read as the link layer reads it; and a peer answers every request of a burst larger
// than a pass's share without waiting for another datagram to wake it, whichever thread runs its
// passes.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_harness.h"
#include "transport/batchreceive.h"
#include "unanswered_links.h"

namespace {

using namespace std::chrono_literals;
using RakNet::ReceiveBatch;

// A non-blocking UDP socket on a loopback address, closed with the object.
class Socket {
public:
    explicit Socket(const char* address) : mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &at.sin_addr);
        EXPECT_EQ(::bind(mFd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        // Room for every datagram a test sends before it reads any.
        const int room = 2 << 20;
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        socklen_t size = sizeof at;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&at), &size);
        mAddress = at;
    }
    ~Socket() { ::close(mFd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return mFd; }
    const sockaddr_in& Address() const { return mAddress; }
    void SendTo(const Socket& to, const std::vector<uint8_t>& bytes) const {
        ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.mAddress), sizeof to.mAddress);
    }

private:
    int mFd;
    sockaddr_in mAddress{};
};

struct Read {
    int result = 0;
    std::vector<uint8_t> bytes;
    ENetAddress from{};
};

// One read as the link layer makes it, into a buffer of its size.
Read ReadAsTheLinkLayer(const Socket& socket) {
    Read read;
    read.bytes.resize(ENET_PROTOCOL_MAXIMUM_MTU);
    ENetBuffer buffer{read.bytes.data(), read.bytes.size()};
    read.result = enet_socket_receive(socket.Fd(), &read.from, &buffer, 1);
    read.bytes.resize(read.result > 0 ? static_cast<size_t>(read.result) : 0);
    return read;
}

// The nth datagram of a test: its number in its first two bytes, a length of its own, never
// shorter than a link datagram's header.
std::vector<uint8_t> Numbered(size_t n) {
    std::vector<uint8_t> bytes(8 + (n * 37) % 700, static_cast<uint8_t>(n * 7));
    bytes[0] = static_cast<uint8_t>(n >> 8);
    bytes[1] = static_cast<uint8_t>(n);
    return bytes;
}

TEST(ReceiveBatch, ServesEachDatagramInTurnUnchangedWithItsSenderThenNothing) {
    Socket receiver("127.0.0.1"), first("127.0.0.2"), second("127.0.0.3");
    constexpr size_t kSent = 150;  // more than a system call's batch, not a multiple of it
    for (size_t n = 0; n < kSent; ++n) (n % 2 ? second : first).SendTo(receiver, Numbered(n));
    ReceiveBatch batch;
    ReceiveBatch::Serving serving(batch, receiver.Fd());
    for (size_t n = 0; n < kSent; ++n) {
        const Read read = ReadAsTheLinkLayer(receiver);
        ASSERT_EQ(read.bytes, Numbered(n)) << n;
        const Socket& sender = n % 2 ? second : first;
        EXPECT_EQ(read.from.host, sender.Address().sin_addr.s_addr);
        EXPECT_EQ(read.from.port, ntohs(sender.Address().sin_port));
    }
    EXPECT_EQ(ReadAsTheLinkLayer(receiver).result, 0);
    EXPECT_FALSE(batch.Holds());
}

TEST(ReceiveBatch, APassReadsItsShareAndTheNextServesWhatAnEarlierOneLeftFirst) {
    Socket receiver("127.0.0.1"), sender("127.0.0.2");
    const size_t sent = ReceiveBatch::kPerPass + 100;
    for (size_t n = 0; n < sent; ++n) sender.SendTo(receiver, Numbered(n));
    ReceiveBatch batch;
    size_t next = 0;
    {
        ReceiveBatch::Serving serving(batch, receiver.Fd());
        while (ReadAsTheLinkLayer(receiver).result > 0) ++next;
        EXPECT_EQ(next, ReceiveBatch::kPerPass);
    }
    {
        // This pass stops after a few, as the link layer's service may.
        ReceiveBatch::Serving serving(batch, receiver.Fd());
        for (int i = 0; i < 3; ++i) ASSERT_EQ(ReadAsTheLinkLayer(receiver).bytes, Numbered(next++));
        EXPECT_TRUE(batch.Holds());
    }
    ReceiveBatch::Serving serving(batch, receiver.Fd());
    for (; next < sent; ++next) ASSERT_EQ(ReadAsTheLinkLayer(receiver).bytes, Numbered(next)) << next;
    EXPECT_EQ(ReadAsTheLinkLayer(receiver).result, 0);
}

// The link layer takes a read of 0 for "nothing waits" and ends its receive loop, and a read of -1
// for a failed service: a datagram it cannot use must cost neither, whatever comes before it.
TEST(ReceiveBatch, EmptyCutAndOverlongDatagramsAreDroppedAndWhatFollowsIsServedInTheSamePass) {
    Socket receiver("127.0.0.1"), sender("127.0.0.2");
    const std::vector<uint8_t> empty, cut(5, 0x7F), overlong(ENET_PROTOCOL_MAXIMUM_MTU + 1, 0x7F);
    // More empties than a system call reads, so that a whole batch of them goes by.
    for (size_t n = 0; n < ReceiveBatch::kDatagrams + 36; ++n) sender.SendTo(receiver, empty);
    sender.SendTo(receiver, {0x7F});
    sender.SendTo(receiver, cut);
    sender.SendTo(receiver, overlong);
    sender.SendTo(receiver, Numbered(1));
    sender.SendTo(receiver, Numbered(600));  // longer than the buffers of the read below
    sender.SendTo(receiver, empty);
    sender.SendTo(receiver, Numbered(2));
    ReceiveBatch batch;
    ReceiveBatch::Serving serving(batch, receiver.Fd());
    EXPECT_EQ(ReadAsTheLinkLayer(receiver).bytes, Numbered(1));
    std::vector<uint8_t> small(128);
    ENetBuffer buffer{small.data(), small.size()};
    ENetAddress from{};
    const int read = enet_socket_receive(receiver.Fd(), &from, &buffer, 1);
    ASSERT_EQ(read, static_cast<int>(Numbered(2).size()));
    small.resize(static_cast<size_t>(read));
    EXPECT_EQ(small, Numbered(2));
    EXPECT_EQ(ReadAsTheLinkLayer(receiver).result, 0);
}

// Dropped datagrams are read all the same: a flood of them ends a pass at its share, as any
// flood does, so that the pass's other work has its turn.
TEST(ReceiveBatch, DroppedDatagramsCountTowardsAPassShare) {
    Socket receiver("127.0.0.1"), sender("127.0.0.2");
    for (size_t n = 0; n < ReceiveBatch::kPerPass + 10; ++n) sender.SendTo(receiver, {});
    sender.SendTo(receiver, Numbered(1));
    ReceiveBatch batch;
    {
        ReceiveBatch::Serving serving(batch, receiver.Fd());
        EXPECT_EQ(ReadAsTheLinkLayer(receiver).result, 0);
    }
    ReceiveBatch::Serving serving(batch, receiver.Fd());
    EXPECT_EQ(ReadAsTheLinkLayer(receiver).bytes, Numbered(1));
    EXPECT_EQ(ReadAsTheLinkLayer(receiver).result, 0);
}

// The established connections' own sockets, in one epoll set with the peer's, are read before the
// peer's a batch at a time: a player's datagram waits behind a batch of strangers' at most, never
// behind all that the peer's socket holds, and the strangers still get their pass's share. One
// whose other side has gone (the kernel heard so by ICMP, and fails its next read) is passed by.
TEST(ReceiveBatch, TheConnectionsOwnSocketsAreReadFirstAndOneWhoseOtherSideHasGoneIsPassedBy) {
    Socket peer("127.0.0.1"), own("127.0.0.1"), gone("127.0.0.1"), stranger("127.0.0.2"), player("127.0.0.3");
    {
        const Socket closed("127.0.0.4");
        const sockaddr_in& to = closed.Address();
        ASSERT_EQ(::connect(gone.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    ASSERT_EQ(::send(gone.Fd(), "x", 1, 0), 1);
    pollfd told{gone.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&told, 1, static_cast<int>(peertest::kWait.count())), 1);
    ASSERT_TRUE(told.revents & POLLERR);
    const int sockets = ::epoll_create1(EPOLL_CLOEXEC);
    for (const Socket* socket : {&peer, &own, &gone}) {
        epoll_event readable{};
        readable.events = EPOLLIN;
        readable.data.fd = socket->Fd();
        ASSERT_EQ(::epoll_ctl(sockets, EPOLL_CTL_ADD, socket->Fd(), &readable), 0);
    }
    const size_t strangers = ReceiveBatch::kPerPass + 10;
    for (size_t n = 0; n < strangers; ++n) stranger.SendTo(peer, Numbered(n));
    player.SendTo(own, Numbered(5000));
    {
        ReceiveBatch batch;
        ReceiveBatch::Serving serving(batch, peer.Fd(), sockets);
        Read read = ReadAsTheLinkLayer(peer);
        EXPECT_EQ(read.bytes, Numbered(5000));
        EXPECT_EQ(read.from.port, ntohs(player.Address().sin_port));
        size_t next = 0;
        for (; next < 10; ++next) ASSERT_EQ(ReadAsTheLinkLayer(peer).bytes, Numbered(next)) << next;
        player.SendTo(own, Numbered(5001));
        size_t waited = 0;
        while ((read = ReadAsTheLinkLayer(peer)).bytes != Numbered(5001)) {
            ASSERT_EQ(read.bytes, Numbered(next++));
            ASSERT_LT(++waited, ReceiveBatch::kDatagrams);
        }
        while ((read = ReadAsTheLinkLayer(peer)).result > 0) ASSERT_EQ(read.bytes, Numbered(next++));
        EXPECT_EQ(read.result, 0);
        EXPECT_EQ(next, ReceiveBatch::kPerPass);
    }
    ::close(sockets);
}

TEST(ReceiveBatch, EveryOtherSocketIsReadAsTheLinkLayerReadsIt) {
    Socket served("127.0.0.1"), other("127.0.0.1"), sender("127.0.0.2");
    sender.SendTo(served, Numbered(1));
    sender.SendTo(other, Numbered(2));
    ReceiveBatch batch;
    {
        ReceiveBatch::Serving serving(batch, served.Fd());
        const Read read = ReadAsTheLinkLayer(other);
        EXPECT_EQ(read.bytes, Numbered(2));
        EXPECT_EQ(read.from.port, ntohs(sender.Address().sin_port));
        EXPECT_EQ(ReadAsTheLinkLayer(other).result, 0);
        EXPECT_FALSE(batch.Holds());  // the served socket was left alone
    }
    // Outside a pass the served socket too is the link layer's to read.
    EXPECT_EQ(ReadAsTheLinkLayer(served).bytes, Numbered(1));
    EXPECT_EQ(ReadAsTheLinkLayer(served).result, 0);
}

// A burst of requests without their cookie from a few forged sources, larger than a pass reads;
// a client connects meanwhile. Every request must get its cookie: a datagram a pass read and
// left must not wait for another to wake the peer. Arg: whether the application polls the peer
// in a loop meanwhile (its own thread then runs passes too).
class Burst : public ::testing::TestWithParam<bool> {};

TEST_P(Burst, EveryRequestIsAnsweredAndAClientConnectsMeanwhile) {
    peertest::TestPeer server;
    std::atomic<bool> polling{GetParam()};
    std::thread poller([&] {
        while (polling) server.Drain();
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::unique_ptr<Socket>> sources;
    for (const std::string& address : peertest::LoopbackSources("127.1.0.1", 4))
        sources.push_back(std::make_unique<Socket>(address.c_str()));
    constexpr int kEach = 333;  // 1,332 in all: five passes' shares and a little
    for (int i = 0; i < kEach; ++i) {
        const std::vector<uint8_t> request = peertest::LinkRequest(static_cast<uint32_t>(i));
        for (auto& source : sources)
            ::sendto(source->Fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    peertest::TestPeer client;
    const bool connected = client.ConnectTo(server) == RakNet::CONNECTION_ATTEMPT_STARTED &&
                           client.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED);
    for (size_t s = 0; s < sources.size(); ++s) {
        int cookies = 0;
        uint8_t bytes[2048];
        for (auto quietUntil = std::chrono::steady_clock::now() + peertest::kWait;
             cookies < kEach && std::chrono::steady_clock::now() < quietUntil;) {
            const ssize_t got = ::recv(sources[s]->Fd(), bytes, sizeof bytes, 0);
            RakNet::offline::Cookie cookie;
            if (got > 0 && RakNet::offline::ParseCookie(bytes, static_cast<size_t>(got), cookie)) {
                ++cookies;
                quietUntil = std::chrono::steady_clock::now() + peertest::kWait;
            } else if (got < 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_EQ(cookies, kEach) << "source " << s;
    }
    polling = false;
    poller.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(server.WaitFor(RakNet::ID_NEW_INCOMING_CONNECTION));
}

INSTANTIATE_TEST_SUITE_P(Peer, Burst, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WhileTheApplicationPolls" : "WhileItSleeps"; });

}  // namespace
