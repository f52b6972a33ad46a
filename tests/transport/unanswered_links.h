#pragma once
// Strangers for the tests of admission, each in a thread of its own. UnansweredLinks are
// link-layer clients that answer the peer's cookie (CookieJar), so that each gets a link, and
// never answer its hello: from one source address (another loopback address stands for another source), all
// at once or at a paced rate. ForgedLinkRequests are requests to open a link from many source
// addresses that never read an answer, as sources a sender forged would. CookieCarryingRequests
// come from addresses the sender really owns: each socket reads its cookie once and then keeps
// asking for links with it, and never answers a hello.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transport/offlinemessages.h"

namespace peertest {

// Lets a link-layer host of the tests answer the peer's cookies. The layer's request to open a
// link cannot take its cookie once made: after each service of the host, Reopen makes the
// requests whose cookie came again, carrying it.
class CookieJar {
public:
    explicit CookieJar(ENetHost* host) : mHost(host) {
        if (!host) return;
        host->intercept = &Intercept;
        std::lock_guard lock(RegistryMutex());
        Registry()[host] = this;
    }
    ~CookieJar() {
        std::lock_guard lock(RegistryMutex());
        Registry().erase(mHost);
    }
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // The last peer made again, or null when no cookie came.
    ENetPeer* Reopen() {
        ENetPeer* reopened = nullptr;
        for (const RakNet::offline::Cookie& cookie : mCookies) {
            for (size_t i = 0; i < mHost->peerCount; ++i) {
                ENetPeer* peer = &mHost->peers[i];
                if (peer->state != ENET_PEER_STATE_CONNECTING || peer->connectID != cookie.connectId) continue;
                const ENetAddress to = peer->address;
                enet_peer_reset(peer);
                reopened = enet_host_connect(mHost, &to, kLinkChannels, cookie.cookie);
                break;
            }
        }
        mCookies.clear();
        return reopened;
    }

    static constexpr size_t kLinkChannels = 33;

private:
    static std::map<ENetHost*, CookieJar*>& Registry() {
        static std::map<ENetHost*, CookieJar*> registry;
        return registry;
    }
    static std::mutex& RegistryMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static int Intercept(ENetHost* host, ENetEvent*) {
        RakNet::offline::Cookie cookie;
        if (!RakNet::offline::ParseCookie(host->receivedData, host->receivedDataLength, cookie)) return 0;
        std::lock_guard lock(RegistryMutex());
        if (auto found = Registry().find(host); found != Registry().end()) found->second->mCookies.push_back(cookie);
        return 1;
    }

    ENetHost* mHost;
    std::vector<RakNet::offline::Cookie> mCookies;  // filled while the host's own thread services it
};

// Link-layer clients that open links to the target and never answer the hello, from one source
// address, count links in all, at most perSecond a second (0: all at once). Runs until destroyed.
class UnansweredLinks {
public:
    UnansweredLinks(const char* source, unsigned short port, int count, int perSecond = 0) {
        ENetAddress bind;
        enet_address_set_host(&bind, source);
        bind.port = 0;
        mHost = enet_host_create(&bind, static_cast<size_t>(count), CookieJar::kLinkChannels, 0, 0);
        EXPECT_NE(mHost, nullptr);
        enet_address_set_host(&mTarget, "127.0.0.1");
        mTarget.port = port;
        mThread = std::thread([this, count, perSecond] { Run(count, perSecond); });
    }
    ~UnansweredLinks() {
        mStop = true;
        mThread.join();
        if (mHost) enet_host_destroy(mHost);
    }
    int Opened() const { return mOpened; }

private:
    void Run(int count, int perSecond) {
        if (!mHost) return;
        CookieJar cookies(mHost);
        const auto start = std::chrono::steady_clock::now();
        int requested = 0;
        ENetEvent event;
        while (!mStop) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int due = perSecond == 0 ? count : std::min(count, static_cast<int>(elapsed * perSecond) + 1);
            for (; requested < due; ++requested) enet_host_connect(mHost, &mTarget, CookieJar::kLinkChannels, 0);
            while (enet_host_service(mHost, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) ++mOpened;
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
            cookies.Reopen();
        }
    }

    ENetHost* mHost = nullptr;
    ENetAddress mTarget{};
    std::atomic<bool> mStop{false};
    std::atomic<int> mOpened{0};
    std::thread mThread;
};

// The link layer's request to open a link, as its own client writes it, with its data word.
inline std::vector<uint8_t> LinkRequest(uint32_t connectId, uint32_t data = 0) {
    const uint16_t field = int{ENET_PROTOCOL_MAXIMUM_PEER_ID} | int{ENET_PROTOCOL_HEADER_FLAG_SENT_TIME};
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0, 1};
    ENetProtocolConnect connect{};
    connect.header.command = ENET_PROTOCOL_COMMAND_CONNECT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    connect.header.channelID = 0xFF;
    connect.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    connect.incomingSessionID = 0xFF;
    connect.outgoingSessionID = 0xFF;
    connect.mtu = ENET_HOST_TO_NET_32(ENET_HOST_DEFAULT_MTU);
    connect.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    connect.channelCount = ENET_HOST_TO_NET_32(33);
    connect.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    connect.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    connect.connectID = connectId;
    connect.data = ENET_HOST_TO_NET_32(data);
    const auto* p = reinterpret_cast<const uint8_t*>(&connect);
    bytes.insert(bytes.end(), p, p + sizeof connect);
    return bytes;
}

// Sockets bound to source addresses on this machine, each socketsPerSource times, that send to the
// target port on 127.0.0.1 from a thread of their own until destroyed; Sent() counts what the
// thread's run counted.
class SourceSockets {
public:
    SourceSockets(const std::vector<std::string>& sources, int socketsPerSource, unsigned short port) {
        for (const std::string& source : sources) {
            for (int i = 0; i < socketsPerSource; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
                EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0) << source;
                mSockets.push_back(fd);
            }
        }
        mTo.sin_family = AF_INET;
        mTo.sin_port = htons(port);
        mTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~SourceSockets() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        for (int fd : mSockets) ::close(fd);
    }
    SourceSockets(const SourceSockets&) = delete;
    SourceSockets& operator=(const SourceSockets&) = delete;
    int Sent() const { return mSent; }

protected:
    // The run may use only what this class holds: it outlives the derived part.
    template <typename Run>
    void Start(Run run) {
        mThread = std::thread(std::move(run));
    }
    void Send(int fd, const std::vector<uint8_t>& bytes) const {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mTo), sizeof mTo);
    }
    // How many sends perSecond allows since start.
    static int Due(std::chrono::steady_clock::time_point start, int perSecond) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return static_cast<int>(elapsed * perSecond);
    }

    std::vector<int> mSockets;
    sockaddr_in mTo{};
    std::atomic<bool> mStop{false};
    std::atomic<int> mSent{0};

private:
    std::thread mThread;
};

// The sourceCount loopback addresses firstSource, firstSource + 1, ...
inline std::vector<std::string> LoopbackSources(const char* firstSource, int sourceCount) {
    in_addr first{};
    ::inet_pton(AF_INET, firstSource, &first);
    std::vector<std::string> sources;
    for (int i = 0; i < sourceCount; ++i) {
        in_addr address{htonl(ntohl(first.s_addr) + static_cast<uint32_t>(i))};
        char text[INET_ADDRSTRLEN];
        sources.emplace_back(::inet_ntop(AF_INET, &address, text, sizeof text));
    }
    return sources;
}

// Requests to open a link to the target on 127.0.0.1, perSecond a second in all, from the
// loopback addresses firstSource, firstSource + 1, ... (sourceCount of them, in turn), each a
// datagram of its own with a new connection id and no cookie. Nothing they are sent is read.
// Runs until destroyed; Sent() counts the requests.
class ForgedLinkRequests : public SourceSockets {
public:
    ForgedLinkRequests(const char* firstSource, int sourceCount, unsigned short port, int perSecond)
        : SourceSockets(LoopbackSources(firstSource, sourceCount), 1, port) {
        Start([this, perSecond] {
            std::mt19937 random(7);
            const auto start = std::chrono::steady_clock::now();
            size_t next = 0;
            while (!mStop) {
                for (; mSent < Due(start, perSecond); ++mSent) {
                    Send(mSockets[next], LinkRequest(random()));
                    next = (next + 1) % mSockets.size();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
};

// Requests to open a link to the target on 127.0.0.1, perSecond a second in all, from
// socketsPerSource sockets on each of the source addresses, in turn: each socket asks once for
// its cookie, then sends every request with it (a new connection id each). Nothing else they are
// sent is read. Runs until destroyed; Sent() counts the requests that carried a cookie.
class CookieCarryingRequests : public SourceSockets {
public:
    CookieCarryingRequests(const std::vector<std::string>& sources, int socketsPerSource, unsigned short port,
                           int perSecond)
        : SourceSockets(sources, socketsPerSource, port) {
        Start([this, perSecond] {
            std::mt19937 random(11);
            std::vector<uint32_t> cookies(mSockets.size(), 0);
            std::vector<bool> known(mSockets.size(), false);
            for (int fd : mSockets) Send(fd, LinkRequest(random()));
            const auto start = std::chrono::steady_clock::now();
            size_t next = 0;
            uint8_t buffer[2048];
            while (!mStop) {
                for (size_t i = 0; i < mSockets.size(); ++i) {
                    for (ssize_t got; (got = ::recv(mSockets[i], buffer, sizeof buffer, 0)) >= 0;) {
                        RakNet::offline::Cookie cookie;
                        if (!RakNet::offline::ParseCookie(buffer, static_cast<size_t>(got), cookie)) continue;
                        cookies[i] = cookie.cookie;
                        known[i] = true;
                    }
                }
                for (size_t tried = 0; mSent < Due(start, perSecond) && tried < mSockets.size(); ++tried) {
                    const size_t i = next;
                    next = (next + 1) % mSockets.size();
                    if (!known[i]) continue;
                    Send(mSockets[i], LinkRequest(random(), cookies[i]));
                    ++mSent;
                    tried = 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
};

}  // namespace peertest
