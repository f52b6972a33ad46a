// What refusing strangers costs. The admission gate's work per datagram (reading the link
// layer's header and commands, the pending table and its fairness rule, the per-source log count) against the link
// layer's own receive of a small datagram on loopback: the gate's share of a datagram's receive
// is (gate + receive) / receive. The gate's whole answer to a stranger's datagram (a request
// without its cookie, a ping, a proof with a wrong password), and how many requests without their
// cookie a peer drains a second on one core (its network thread's), which is the most its socket
// takes before the kernel drops strangers' datagrams; a player's round trips beside such a flood
// (its datagrams come to a socket of their own). And the longest gap between a ticking client's
// answers from a host, without and with another client sending a remote call of 30 MB meanwhile.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <lua.hpp>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/persistentstorage.h"
#include "transport/admission/answershare.h"
#include "transport/admission/gate.h"
#include "transport/admission/pendinglinks.h"
#include "transport/admission/strangerlines.h"
#include "transport/bitstream.h"
#include "transport/linkdatagram.h"
#include "transport/netid.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"
#include "transport/rpc4.h"
#include "tests/support/linkrequest.h"

namespace {

// --- The gate per datagram ----------------------------------------------------------------

std::vector<uint8_t> Header(uint16_t peer) {
    const uint16_t field = static_cast<uint16_t>(peer | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
    // The header with the sent time, then the tag field.
    return {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0x12, 0x34, 0, 0, 0, 0};
}

template <typename Command>
void Append(std::vector<uint8_t>& bytes, const Command& command, size_t payload) {
    const auto* p = reinterpret_cast<const uint8_t*>(&command);
    bytes.insert(bytes.end(), p, p + sizeof command);
    bytes.insert(bytes.end(), payload, 0x5A);
}

// A datagram of an open link as traffic makes it: an acknowledgement and a small reliable message.
void BM_GateReadsALinksDatagram(benchmark::State& state) {
    ENetProtocolAcknowledge ack{};
    ack.header.command = ENET_PROTOCOL_COMMAND_ACKNOWLEDGE;
    ENetProtocolSendReliable reliable{};
    reliable.header.command = ENET_PROTOCOL_COMMAND_SEND_RELIABLE | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    reliable.dataLength = ENET_HOST_TO_NET_16(32);
    std::vector<uint8_t> datagram = Header(3);
    Append(datagram, ack, 0);
    Append(datagram, reliable, 32);
    for (auto _ : state) benchmark::DoNotOptimize(RakNet::link::Read(datagram.data(), datagram.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateReadsALinksDatagram);

// The dearest proof for the gate: one that passed, from a source of its own, into a full table
// of four links from each of 1,024 addresses in 64 blocks, which makes room by the fairness rule
// (weighing every block and the addresses of one), with a line counted for the source that gave
// way.
void BM_GateMakesRoomInAFullTable(benchmark::State& state) {
    RakNet::PendingLinks table;
    std::optional<RakNet::PendingLink> dropped;
    for (uint32_t i = 0; table.Count() < RakNet::kMaxPendingLinks; ++i) {
        const uint32_t address = i / RakNet::kMaxPendingLinksPerSource;
        RakNet::PendingLink link;
        link.linkHost = htonl((10u << 24) | ((address / 16) << 8) | (1 + address % 16));
        link.linkPort = static_cast<uint16_t>(1000 + i % RakNet::kMaxPendingLinksPerSource);
        link.source = RakNet::NetworkSource(link.linkHost);
        link.guid = RakNet::RakNetGUID(1 + i);
        table.Admit(link, 0, dropped);
    }
    uint64_t lines = 0;
    RakNet::SourceLines log(60000, [&](const std::string&, uint32_t) { ++lines; });
    uint32_t newcomer = 0;
    for (auto _ : state) {
        RakNet::PendingLink link;
        link.linkHost = htonl((11u << 24) + ++newcomer);
        link.linkPort = 40000;
        link.source = RakNet::NetworkSource(link.linkHost);
        link.guid = RakNet::RakNetGUID(1u << 31 | newcomer);
        table.Admit(link, 10, dropped);
        if (dropped) log.Count(dropped->source, 10);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GateMakesRoomInAFullTable);

// The link layer's receive of one small datagram on loopback (the socket read and the layer's
// own handling), sender and receiver in this thread.
void BM_LinkReceivesADatagram(benchmark::State& state) {
    enet_initialize();
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* server = enet_host_create(&address, 4, 2, 0, 0);
    ENetAddress bound;
    enet_socket_get_address(server->socket, &bound);
    ENetHost* client = enet_host_create(nullptr, 4, 2, 0, 0);
    ENetPeer* toServer = enet_host_connect(client, &bound, 2, 0);
    ENetEvent event;
    bool connected = false;
    while (!connected || toServer->state != ENET_PEER_STATE_CONNECTED) {
        if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
        enet_host_service(client, &event, 0);
    }
    char message[32] = {};
    for (auto _ : state) {
        state.PauseTiming();
        enet_peer_send(toServer, 0, enet_packet_create(message, sizeof message, ENET_PACKET_FLAG_UNSEQUENCED));
        enet_host_flush(client);
        state.ResumeTiming();
        for (;;) {
            if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    enet_host_destroy(client);
    enet_host_destroy(server);
}
BENCHMARK(BM_LinkReceivesADatagram)->UseRealTime();

// --- The gate's answer to a stranger, and a peer's drain -------------------------------------

// The peer as the gate asks it: nobody connected, room for more.
class Unconnected : public RakNet::GatedPeer {
public:
    Remote RemoteOf(uint32_t host, uint16_t port) const override {
        Remote remote;
        remote.address.address = host;
        remote.address.port = port;
        return remote;
    }
    bool AcceptsIncoming() const override { return true; }
    bool KnowsGuid(RakNet::RakNetGUID) const override { return false; }
    Standing StandingOf(uint16_t, uint32_t, uint16_t) const override { return Standing::kStranger; }
    bool Proves(uint16_t, const uint8_t*, size_t) const override { return false; }
};

using testsupport::LinkRequest;

// Arg 0: a request without its cookie (answered with it); 1: a ping asking for the response (the
// longest response); 2: a proof with a wrong password from ever new addresses (each checked);
// 3: the same from one address (refused unchecked once it is throttled). The clock stands still:
// past the answers' budget (kAnswersPerSecond) the requests and pings are counted and left
// unanswered, which is what most iterations of args 0 and 1 measure (counter: the share answered).
void BM_GateAnswersAStranger(benchmark::State& state) {
    Unconnected peer;
    RakNet::Gate gate(peer);
    gate.SetGuid(RakNet::RakNetGUID(77));
    gate.SetPassword("secret");
    gate.SetPingResponse(std::string(RakNet::offline::kMaxResponseSize, 'r'));
    static RakNet::GateAnswer answer;
    const uint16_t port = 40000;
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint32_t> hosts;
    const uint32_t sources = state.range(0) == 2 ? 65536 : 1;
    for (uint32_t i = 0; i < sources; ++i) {
        const uint32_t host = htonl((10u << 24) + i);
        hosts.push_back(host);
        if (state.range(0) == 0) {
            datagrams.push_back(LinkRequest(i + 1));
        } else if (state.range(0) == 1) {
            RakNet::offline::Ping ping;
            ping.wantsResponse = true;
            datagrams.push_back(RakNet::offline::WritePing(ping));
        } else {
            const std::vector<uint8_t> request = LinkRequest(i + 1);
            gate.Take(host, port, request.data(), request.size(), 1000, answer);
            RakNet::offline::Cookie cookie;
            if (!RakNet::offline::ParseCookie(answer.reply, answer.replyLength, cookie)) std::abort();
            RakNet::hello::Proof proof;
            proof.cookie = cookie.cookie;
            proof.attempt = cookie.connectId;
            proof.clientGuid = RakNet::RakNetGUID(1000 + i);
            RakNet::hello::MakeProof("guess", cookie.cookie, proof.clientGuid, cookie.server, proof.proof);
            datagrams.push_back(RakNet::hello::Write(proof));
        }
    }
    size_t next = 0;
    double answered = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& datagram = datagrams[next];
        gate.Take(hosts[next], port, datagram.data(), datagram.size(), 1000, answer);
        answered += answer.replyLength != 0;
        if (++next == datagrams.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answered"] = answered / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GateAnswersAStranger)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The CPU time the peer's network thread has used, in seconds; 0 when it cannot be read.
double NetworkThreadSeconds() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return 0;
    double seconds = 0;
    while (const dirent* task = ::readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "RakPeerNetwork") continue;
        std::ifstream schedstat(dir + "/schedstat");
        uint64_t ns = 0;
        schedstat >> ns;
        seconds += static_cast<double>(ns) / 1e9;
    }
    ::closedir(tasks);
    return seconds;
}

// The datagrams the kernel dropped at the UDP socket on the port because its receive buffer was
// full, from /proc/net/udp; 0 when they cannot be read.
uint64_t SocketDrops(unsigned short port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, field;
        fields >> slot >> local >> remote;
        // The peer's own socket, not one a connection holds on the port.
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0 || remote != "00000000:0000") continue;
        std::string drops;
        while (fields >> field) drops = field;  // the last field
        return std::strtoull(drops.c_str(), nullptr, 10);
    }
    return 0;
}

// A peer on a loopback port of its own, open to a few connections, and the address a flood sends to.
struct FloodedPeer {
    FloodedPeer() {
        RakNet::SocketDescriptor descriptor(0, "127.0.0.1");
        if (peer.Startup(8, &descriptor, 1) != RakNet::RAKNET_STARTED) std::abort();
        peer.SetMaximumIncomingConnections(8);
        port = peer.GetMyBoundAddress().GetPort();
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    RakNet::RakPeer peer;
    unsigned short port = 0;
    sockaddr_in to{};
};

// Requests without their cookie from 64 sockets, as fast as two threads send them, for a second;
// the peer answers them with their cookie, as many as its budget allows. Counters: the requests
// offered and drained (less those its socket dropped) and the answers a second (wall time), the
// requests drained per second of the network thread's CPU time (the drain of one core), and how
// long the application's thread waits for a query that takes the peer's lock meanwhile (median
// and longest of NumberOfConnections, asked every 100 us).
void BM_PeerDrainsAFloodOnOneCore(benchmark::State& state) {
    FloodedPeer flooded;
    RakNet::RakPeer& peer = flooded.peer;
    const sockaddr_in& to = flooded.to;
    constexpr int kSenders = 2, kSocketsEach = 32;
    double offered = 0, drained = 0, answered = 0, cpu = 0, wall = 0;
    std::vector<double> waits;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> sent{0}, received{0};
        const uint64_t dropsBefore = SocketDrops(flooded.port);
        const double cpuBefore = NetworkThreadSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t) {
            senders.emplace_back([&, t] {
                std::vector<int> fds;
                for (int i = 0; i < kSocketsEach; ++i) {
                    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    const int big = 4 << 20;
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
                    fds.push_back(fd);
                }
                const std::vector<uint8_t> request = LinkRequest(0x1000 + t);
                uint8_t buffer[2048];
                uint64_t mine = 0, answers = 0;
                for (size_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    ::sendto(fds[n % fds.size()], request.data(), request.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    ++mine;
                    if (n % 64 == 63)
                        for (int fd : fds)
                            while (::recv(fd, buffer, sizeof buffer, 0) > 0) ++answers;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                for (int fd : fds) {
                    while (::recv(fd, buffer, sizeof buffer, 0) > 0) ++answers;
                    ::close(fd);
                }
                sent += mine;
                received += answers;
            });
        }
        const auto queriesEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < queriesEnd) {
            const auto asked = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(peer.NumberOfConnections());
            waits.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        stop = true;
        for (std::thread& sender : senders) sender.join();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 0.1;
        cpu += NetworkThreadSeconds() - cpuBefore;
        offered += static_cast<double>(sent.load());
        drained += static_cast<double>(sent.load() - (SocketDrops(flooded.port) - dropsBefore));
        answered += static_cast<double>(received.load());
    }
    state.counters["offered_per_s"] = offered / wall;
    state.counters["drained_per_s"] = drained / wall;
    state.counters["answered_per_s"] = answered / wall;
    state.counters["drained_per_core_s"] = cpu > 0 ? drained / cpu : 0;
    state.counters["network_thread_cpu"] = cpu / wall;
    std::sort(waits.begin(), waits.end());
    state.counters["query_wait_median_us"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["query_wait_p99_us"] = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    state.counters["query_wait_max_us"] = waits.empty() ? 0 : waits.back();
    peer.Shutdown(0);
}
BENCHMARK(BM_PeerDrainsAFloodOnOneCore)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Link requests without their cookie forged from 5,000 source addresses, as fast as two threads
// send them: each thread sends 64 at a time, the source of each set by IP_PKTINFO (every address of
// 127/8 is this machine's). With answersRead the senders read back the cookies that answer them
// (the forged sources are their own on loopback); else the answers end in the senders' full
// buffers unread, as answers to sources forged from elsewhere leave the machine (nobody listening
// at all would cost the peer an ICMP message for each answer, which on loopback the kernel makes
// in the sender's time and a real network never asks of it). With empty: empty datagrams in place
// of the requests (nothing answers them). Runs until destroyed.
class ForgedRequests {
public:
    ForgedRequests(sockaddr_in to, bool answersRead, bool empty) : mTo(to) {
        for (int t = 0; t < kSenders; ++t)
            mSenders.emplace_back([this, t, answersRead, empty] { Send(t, answersRead, empty); });
    }
    ~ForgedRequests() { Stop(); }
    // Stops the senders, once they have read what answers still come.
    void Stop() {
        mStop = true;
        for (std::thread& sender : mSenders)
            if (sender.joinable()) sender.join();
    }
    uint64_t Sent() const { return mSent; }
    uint64_t Answered() const { return mAnswered; }

private:
    static constexpr int kSenders = 2, kBatch = 64;
    static constexpr uint32_t kSources = 5000;

    void Send(int t, bool answersRead, bool empty) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The least room the kernel grants holds an answer or two.
        const int room = answersRead ? 4 << 20 : 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        // Bound to every address, the socket hears the answers to all the forged sources.
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own);
        const std::vector<uint8_t> request = empty ? std::vector<uint8_t>{} : LinkRequest(0x2000 + t);
        struct Control {
            alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        };
        std::vector<mmsghdr> out(kBatch), in(kBatch);
        std::vector<iovec> outParts(kBatch), inParts(kBatch);
        std::vector<Control> controls(kBatch);
        std::vector<unsigned char*> sources(kBatch);  // each message's source, in its control data
        std::vector<std::array<uint8_t, 256>> answers(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            outParts[i] = {const_cast<uint8_t*>(request.data()), request.size()};
            out[i].msg_hdr.msg_name = &mTo;
            out[i].msg_hdr.msg_namelen = sizeof mTo;
            out[i].msg_hdr.msg_iov = &outParts[i];
            out[i].msg_hdr.msg_iovlen = 1;
            out[i].msg_hdr.msg_control = controls[i].bytes;
            out[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
            cmsghdr* c = CMSG_FIRSTHDR(&out[i].msg_hdr);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            sources[i] = CMSG_DATA(c);
            inParts[i] = {answers[i].data(), answers[i].size()};
            in[i].msg_hdr.msg_iov = &inParts[i];
            in[i].msg_hdr.msg_iovlen = 1;
        }
        const auto readAnswers = [&] {
            uint64_t n = 0;
            for (int got; (got = ::recvmmsg(fd, in.data(), kBatch, MSG_DONTWAIT, nullptr)) > 0;) n += got;
            return n;
        };
        uint64_t mine = 0, cookies = 0;
        for (uint32_t n = static_cast<uint32_t>(t) * kSources / kSenders; !mStop.load(std::memory_order_relaxed);) {
            for (int i = 0; i < kBatch; ++i, ++n) {
                in_pktinfo info{};
                info.ipi_spec_dst.s_addr = htonl((127u << 24 | 1u << 16) + 1 + n % kSources);
                std::memcpy(sources[i], &info, sizeof info);
            }
            const int went = ::sendmmsg(fd, out.data(), kBatch, 0);
            mine += went > 0 ? static_cast<uint64_t>(went) : 0;
            if (answersRead) cookies += readAnswers();
        }
        // What the peer still holds is drained meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cookies += readAnswers();
        ::close(fd);
        mSent += mine;
        mAnswered += cookies;
    }

    sockaddr_in mTo;
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mSent{0}, mAnswered{0};
    std::vector<std::thread> mSenders;
};

// The forged requests for a second. The network thread is kept busy without a pause, as by a flood
// from elsewhere, so its CPU time is what the drain costs: read, gate and answer (at most
// kAnswersPerSecond of them). Arg 0: the senders read the answers; 1: they do not; 2: empty
// datagrams (ForgedRequests says what each costs whom). Counters: the requests offered and drained
// a second (those sent less those the peer's socket dropped), the answers read a second (arg 0),
// the network thread's share of a core, and the requests drained a second of its CPU time (what
// one core drains).
void BM_PeerDrainsForgedRequests(benchmark::State& state) {
    const bool answersRead = state.range(0) == 0, empty = state.range(0) == 2;
    FloodedPeer flooded;
    double offered = 0, drained = 0, answered = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        const uint64_t dropsBefore = SocketDrops(flooded.port);
        const double cpuBefore = NetworkThreadSeconds();
        const auto start = std::chrono::steady_clock::now();
        ForgedRequests flood(flooded.to, answersRead, empty);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        flood.Stop();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 0.1;
        cpu += NetworkThreadSeconds() - cpuBefore;
        offered += static_cast<double>(flood.Sent());
        drained += static_cast<double>(flood.Sent() - (SocketDrops(flooded.port) - dropsBefore));
        answered += static_cast<double>(flood.Answered());
    }
    state.counters["offered_per_s"] = offered / wall;
    state.counters["drained_per_s"] = drained / wall;
    state.counters["answered_per_s"] = answered / wall;
    state.counters["drained_per_core_s"] = cpu > 0 ? drained / cpu : 0;
    state.counters["network_thread_cpu"] = cpu / wall;
    flooded.peer.Shutdown(0);
}
BENCHMARK(BM_PeerDrainsForgedRequests)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A player in the game beside the forged requests: a connected client sends a small reliable
// message, the host's application (polling every millisecond) sends it back, and the client sends
// the next as soon as the answer comes, for two seconds. Arg 0: no flood; 1: the flood whose
// answers are not read; 2: empty datagrams. Counters: the round trips' median, 99th percentile and
// longest, the round trips made, the flood offered a second, and the network thread's share of a
// core.
void BM_PlayerBesideForgedRequests(benchmark::State& state) {
    FloodedPeer flooded;
    RakNet::RakPeer& host = flooded.peer;
    RakNet::RakPeer player;
    RakNet::SocketDescriptor descriptor(0, "127.0.0.1");
    if (player.Startup(2, &descriptor, 1) != RakNet::RAKNET_STARTED) std::abort();
    player.Connect("127.0.0.1", flooded.port, nullptr, 0);
    const auto ready = [](RakNet::RakPeer& peer, unsigned char id) {
        for (RakNet::Packet* p = peer.Receive(); p; p = peer.Receive()) {
            const bool found = p->data[0] == id;
            peer.DeallocatePacket(p);
            if (found) return true;
        }
        return false;
    };
    for (bool in = false; !in;) {
        in = ready(player, RakNet::ID_CONNECTION_REQUEST_ACCEPTED);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop) {
            while (RakNet::Packet* p = host.Receive()) {
                if (p->data[0] == RakNet::ID_USER_PACKET_ENUM)
                    host.Send(reinterpret_cast<const char*>(p->data), static_cast<int>(p->length),
                              RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(p->guid),
                              false);
                host.DeallocatePacket(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    using Clock = std::chrono::steady_clock;
    std::vector<double> trips;
    double offered = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        std::unique_ptr<ForgedRequests> flood;
        if (state.range(0)) flood = std::make_unique<ForgedRequests>(flooded.to, false, state.range(0) == 2);
        const double cpuBefore = NetworkThreadSeconds();
        const Clock::time_point start = Clock::now(), end = start + std::chrono::seconds(2);
        const char message[] = {static_cast<char>(RakNet::ID_USER_PACKET_ENUM), 't'};
        while (Clock::now() < end) {
            const Clock::time_point sent = Clock::now();
            player.Send(message, sizeof message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0,
                        RakNet::AddressOrGUID(host.GetMyGUID()), false);
            while (!ready(player, RakNet::ID_USER_PACKET_ENUM) && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += NetworkThreadSeconds() - cpuBefore;
        if (flood) {
            flood->Stop();
            offered += static_cast<double>(flood->Sent());
        }
    }
    stop = true;
    echo.join();
    std::sort(trips.begin(), trips.end());
    state.counters["trip_median_ms"] = trips.empty() ? 0 : trips[trips.size() / 2];
    state.counters["trip_p99_ms"] = trips.empty() ? 0 : trips[trips.size() * 99 / 100];
    state.counters["trip_max_ms"] = trips.empty() ? 0 : trips.back();
    state.counters["trips"] = static_cast<double>(trips.size());
    state.counters["offered_per_s"] = offered / wall;
    state.counters["network_threads_cpu"] = cpu / wall;
    player.Shutdown(0);
    host.Shutdown(0);
}
BENCHMARK(BM_PlayerBesideForgedRequests)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- A ticking client beside a 30 MB call ----------------------------------------------------

constexpr const char* kTickScript = R"lua(
function HandleRPC(sender, parity, code, data)
    if code == 20 then TheNet:SendRPCToClient(21, sender, 1) end
end
)lua";

struct NoGame : GameShell {};

// A client of the bench: connected, introduced, admitted.
std::unique_ptr<RakNet::RakPeer> Join(cNetworkManager& net, const char* userId) {
    auto peer = std::make_unique<RakNet::RakPeer>();
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    peer->Startup(2, &socket, 1);
    peer->Connect("127.0.0.1", net.GetPeer()->GetMyBoundAddress().GetPort(), nullptr, 0);
    while (peer->NumberOfConnections() == 0) {
        net.Update(0.01);
        while (RakNet::Packet* p = peer->Receive()) peer->DeallocatePacket(p);
    }
    ClientInformation info;
    info.userId = userId;
    info.name = "hero";
    RakNet::BitStream message;
    info.Write(message);
    peer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
    while (!net.GetClientObjectByUserID(userId)) {
        net.Update(0.01);
        while (RakNet::Packet* p = peer->Receive()) peer->DeallocatePacket(p);
    }
    return peer;
}

// A remote call of the code with the payload bytes after it.
void SendCall(RakNet::RakPeer& peer, unsigned char code, const std::vector<unsigned char>& values) {
    RakNet::BitStream call;
    RakNet::RPC4::WriteSignalHeader(call, "0");
    call.Write(false);
    call.WriteBits(&code, 7);
    if (!values.empty()) call.WriteAlignedBytes(values.data(), static_cast<RakNet::BitSize_t>(values.size()));
    peer.Send(&call, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
}

// Runs the host for two seconds while the ticking client asks again at each answer; with a
// flood, another client sends a 30 MB call at the start. Arg: 0 without, 1 with the flood.
void BM_LongestTickGap(benchmark::State& state) {
    benchsupport::TempDir root("admission-bench");
    PersistentStorage::SetStorageRoot(root.Path());
    NoGame shell;
    NetworkCommandLine line;
    line.port = 0;
    line.bindAddress = "127.0.0.1";
    cNetworkManager net(line);
    cNetworkManager::SetInstance(&net);
    net.SetGame(&shell);
    Simulation sim(&shell);
    sim.CreateLuaState();
    NetworkLuaProxy::Install(&sim);
    luaL_dostring(sim.GetLuaState(), kTickScript);
    net.SetSimulation(&sim);
    if (!net.StartServer()) std::abort();
    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    net.DoneLoadingMap();
    net.GetClientObjectByGUID(net.GetServerGUID())->SetUserID("QU_host");
    std::unique_ptr<RakNet::RakPeer> ticking = Join(net, "OU_1");
    std::unique_ptr<RakNet::RakPeer> flooding = Join(net, "OU_2");
    const std::vector<unsigned char> ones(30 * 1024 * 1024, 0x33);

    double longest = 0;
    int answers = 0;
    for (auto _ : state) {
        std::thread flood;
        if (state.range(0)) flood = std::thread([&] { SendCall(*flooding, 20, ones); });
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
        Clock::time_point last = Clock::now();
        SendCall(*ticking, 20, {});
        while (Clock::now() < end) {
            net.Update(1.0 / 60.0);
            while (RakNet::Packet* p = ticking->Receive()) {
                if (p->data[0] == RakNet::ID_RPC_SIGNAL) {
                    const Clock::time_point now = Clock::now();
                    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
                    last = now;
                    ++answers;
                    SendCall(*ticking, 20, {});
                }
                ticking->DeallocatePacket(p);
            }
        }
        if (flood.joinable()) flood.join();
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["answers"] = answers;
    ticking->Shutdown(0);
    flooding->Shutdown(0);
    net.ShutdownNetwork(false);
    net.SetSimulation(nullptr);
    cNetworkManager::SetInstance(nullptr);
    PersistentStorage::ResetState();
}
BENCHMARK(BM_LongestTickGap)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
