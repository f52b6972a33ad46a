// A flood of strangers beside a player in the game: the player's datagrams reach the host whatever
// the strangers put in its socket, the strangers' answers stay within their budget, and a client
// asking to join meanwhile still gets in. Other loopback addresses (127.1.0.1, ...) stand for other
// sources.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pass_holder.h"
#include "peer_harness.h"
#include "transport/admission/answershare.h"
#include "transport/offlinemessages.h"
#include "unanswered_links.h"

using namespace peertest;
using namespace RakNet;

namespace {

// A UDP socket of this machine on a port, as /proc/net/udp lists it.
struct UdpEntry {
    unsigned short remotePort = 0;  // 0: not connected
    uint64_t queued = 0;            // bytes waiting to be read
    uint64_t drops = 0;             // datagrams dropped for a full buffer
};

std::vector<UdpEntry> UdpSocketsOn(unsigned short port) {
    std::vector<UdpEntry> found;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, field, last;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() < 5 || std::stoul(local.substr(local.size() - 4), nullptr, 16) != port) continue;
        while (fields >> field) last = field;
        UdpEntry entry;
        entry.remotePort = static_cast<unsigned short>(std::stoul(remote.substr(remote.size() - 4), nullptr, 16));
        entry.queued = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        entry.drops = std::stoull(last);
        found.push_back(entry);
    }
    return found;
}

uint64_t DropsOfTheUnconnected(unsigned short port) {
    for (const UdpEntry& entry : UdpSocketsOn(port))
        if (entry.remotePort == 0) return entry.drops;
    return 0;
}

// The player's unreliable message is never sent again: it arrives only if its first datagram was
// kept. The host holds its passes meanwhile while strangers fill its socket's buffer, so that the
// kernel drops whatever comes to that socket next.
TEST(Flood, APlayersMessagesReachTheHostWhileStrangersFillItsSocket) {
    TestPeer server, player;
    ASSERT_TRUE(Connect(player, server));
    // Asked before the hold: a query takes the peer's lock, which the held pass keeps.
    const unsigned short port = server.Port(), playerPort = player.Port();
    const AddressOrGUID host(server.peer.GetMyGUID());
    PassHolder holder;
    server.peer.SetSocketLayerOverride(&holder);
    std::vector<std::unique_ptr<RawSocket>> strangers;
    for (const std::string& address : LoopbackSources("127.1.0.1", 16))
        strangers.push_back(std::make_unique<RawSocket>(address.c_str()));
    strangers[0]->SendTo(port, LinkRequest(1));  // a datagram, for a pass to hold
    ASSERT_TRUE(holder.Hold());
    const uint64_t dropsAtFirst = DropsOfTheUnconnected(port);
    uint32_t sent = 0;
    for (; sent < 400000 && DropsOfTheUnconnected(port) == dropsAtFirst; sent += 1000)
        for (uint32_t i = 0; i < 1000; ++i) strangers[i % strangers.size()]->SendTo(port, LinkRequest(sent + i));
    const uint64_t dropsBefore = DropsOfTheUnconnected(port);
    ASSERT_GT(dropsBefore, dropsAtFirst) << "the strangers did not fill the host's socket in " << sent;

    const char message[] = {static_cast<char>(ID_USER_PACKET_ENUM), 'h', 'i'};
    ASSERT_NE(player.peer.Send(message, sizeof message, HIGH_PRIORITY, UNRELIABLE, 0, host, false), 0u);
    // Until the datagram has met its fate: dropped at the full socket, or waiting in one of its own.
    EXPECT_TRUE(Eventually([&] {
        if (DropsOfTheUnconnected(port) > dropsBefore) return true;
        for (const UdpEntry& entry : UdpSocketsOn(port))
            if (entry.remotePort == playerPort && entry.queued > 0) return true;
        return false;
    }));
    holder.Release();
    server.peer.SetSocketLayerOverride(nullptr);
    Received heard;
    ASSERT_TRUE(server.WaitFor(ID_USER_PACKET_ENUM, &heard));
    EXPECT_EQ(heard.bytes, std::vector<unsigned char>(message, message + sizeof message));
    EXPECT_EQ(heard.guid, player.peer.GetMyGUID());
}

// Sixteen sockets of one block ask for cookies, twice as many a second as the budget answers, for
// three seconds, and count what answers them; meanwhile a client of another block joins, and a
// source of a third asks for its cookie until it has one. (A flood faster than the host reads
// costs joins their datagrams in its socket's full buffer, whatever is answered: that is for the
// benchmarks.)
TEST(Flood, AnswersToStrangersStayWithinTheirBudgetAndAClientStillGetsIn) {
    TestPeer server;
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (const std::string& address : LoopbackSources("127.1.0.1", 16)) {
        flood.push_back(std::make_unique<RawSocket>(address.c_str()));
        // Room for every answer a second can bring, should the reader fall behind.
        const int room = 4 << 20;
        ::setsockopt(flood.back()->Fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> asked{0}, answered{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        // 64 requests a system call, each socket in turn.
        constexpr size_t kBatch = 64;
        sockaddr_in to = Loopback(server.Port());
        std::vector<std::vector<uint8_t>> requests;
        std::vector<iovec> parts(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        for (size_t i = 0; i < kBatch; ++i) {
            requests.push_back(LinkRequest(static_cast<uint32_t>(i)));
            parts[i] = {requests[i].data(), requests[i].size()};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        for (size_t n = 0; !stop; ++n) {
            const double due = 2.0 * kAnswersPerSecond *
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (static_cast<double>(asked) >= due) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const int sent = ::sendmmsg(flood[n % flood.size()]->Fd(), messages.data(), kBatch, 0);
            if (sent > 0) asked += static_cast<uint64_t>(sent);
        }
    });
    // Until the answers have stopped coming for a while after the flood.
    std::thread reader([&] {
        for (auto heard = std::chrono::steady_clock::now();;) {
            bool any = false;
            uint8_t answer[256];
            for (const auto& source : flood)
                for (ssize_t got; (got = ::recv(source->Fd(), answer, sizeof answer, MSG_DONTWAIT)) > 0; any = true) {
                    offline::Cookie cookie;
                    answered += offline::ParseCookie(answer, static_cast<size_t>(got), cookie);
                }
            if (any) {
                heard = std::chrono::steady_clock::now();
            } else if (stop && std::chrono::steady_clock::now() - heard > 200ms) {
                break;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    ASSERT_TRUE(Eventually([&] { return asked > 20000; }));
    TestPeer client(8, 16, "127.0.9.1");
    EXPECT_TRUE(Connect(client, server));
    RawSocket asker("127.0.10.1");
    int tries = 1;
    while (!asker.AskCookie(server.Port(), static_cast<uint32_t>(tries), 100ms) && tries < 200) ++tries;
    while (std::chrono::steady_clock::now() - start < 3s) std::this_thread::sleep_for(10ms);
    stop = true;
    sender.join();
    reader.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The budget is spent as it goes: a second's worth at once, then its rate.
    EXPECT_LE(answered, kAnswersPerSecond * (1 + seconds)) << "of " << asked << " in " << seconds << " s";
    EXPECT_GT(answered, 0u);
    EXPECT_LT(tries, 200);
}

}  // namespace
