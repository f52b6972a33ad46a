#pragma once
// Strangers for the tests of admission. A RawSocket is a UDP socket of the test on a loopback
// address of its own (another loopback address stands for another source) with bounded reads,
// which can go through the peer's hello by hand. The floods each send from a thread of their own:
// ForgedLinkRequests from many source addresses that never read an answer, as sources a sender
// forged would; OwnedSourceRequests from addresses the sender owns, each socket holding what it
// can: nothing but its cookie, the record of its proof, or besides a link on its way up that it
// never answers.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer_harness.h"
#include "transport/admission/linkcookies.h"
#include "transport/hello.h"
#include "transport/offlinemessages.h"
#include "tests/support/linkrequest.h"

namespace peertest {

// The link layer's request to open a link, as its own client writes it, with the cookie's tag as
// its data word (none without a cookie).
inline std::vector<uint8_t> LinkRequest(uint32_t connectId, uint64_t cookie = 0) {
    return testsupport::LinkRequest(connectId, RakNet::LinkTag(cookie));
}

// The hello's proof for a cookie, of the password, from a connecting side of that GUID.
inline std::vector<uint8_t> ProofFor(const RakNet::offline::Cookie& cookie, const std::string& password,
                                     uint64_t guid) {
    RakNet::hello::Proof proof;
    proof.cookie = cookie.cookie;
    proof.attempt = cookie.connectId;
    proof.clientGuid = RakNet::RakNetGUID(guid);
    RakNet::hello::MakeProof(password, cookie.cookie, proof.clientGuid, cookie.server, proof.proof);
    return RakNet::hello::Write(proof);
}

// Sockets by the thousand need descriptors beyond the usual soft limit.
inline void AllowDescriptors(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

inline sockaddr_in Loopback(unsigned short port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

class RawSocket {
public:
    explicit RawSocket(const char* source, unsigned short port = 0) {
        mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(port);
        ::inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(::bind(mFd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0) << source;
    }
    ~RawSocket() { ::close(mFd); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int Fd() const { return mFd; }
    unsigned short Port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    void SendTo(unsigned short port, const std::vector<uint8_t>& bytes) const {
        const sockaddr_in to = Loopback(port);
        ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram, waiting up to the limit; empty when none came.
    std::vector<uint8_t> Receive(std::chrono::milliseconds limit = kWait) const {
        pollfd ready{mFd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return {};
        std::vector<uint8_t> bytes(65536);
        const ssize_t got = ::recv(mFd, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }
    // The next datagram the reader takes, skipping others, within the limit.
    template <typename Reader>
    bool ReceiveOne(Reader read, std::chrono::milliseconds limit = kWait) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
            const std::vector<uint8_t> bytes =
                Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms);
            if (!bytes.empty() && read(bytes)) return true;
        }
        return false;
    }
    // Asks for a link without a cookie; the cookie that answers it within the limit.
    std::optional<RakNet::offline::Cookie> AskCookie(unsigned short port, uint32_t connectId,
                                                     std::chrono::milliseconds limit = kWait) const {
        SendTo(port, LinkRequest(connectId));
        RakNet::offline::Cookie cookie;
        if (!ReceiveOne(
                [&](const std::vector<uint8_t>& b) {
                    return RakNet::offline::ParseCookie(b.data(), b.size(), cookie) && cookie.connectId == connectId;
                },
                limit))
            return std::nullopt;
        return cookie;
    }
    // Sends the proof bytes; the verdict on them, none when none came within the limit.
    std::optional<RakNet::hello::Verdict> Prove(unsigned short port, const std::vector<uint8_t>& proof,
                                                std::chrono::milliseconds limit = kWait) const {
        SendTo(port, proof);
        RakNet::hello::Verdict verdict;
        if (!ReceiveOne(
                [&](const std::vector<uint8_t>& b) {
                    return RakNet::hello::Read(b.data(), b.size(), verdict) == RakNet::hello::ReadResult::kOk;
                },
                limit))
            return std::nullopt;
        return verdict;
    }

private:
    int mFd = -1;
};

// Sockets bound to source addresses on this machine, each socketsPerSource times, that send to the
// target port on 127.0.0.1 from a thread of their own until destroyed; Sent() counts what the
// thread's run sent, Answered() what it counted of the answers.
class SourceSockets {
public:
    SourceSockets(const std::vector<std::string>& sources, int socketsPerSource, unsigned short port) {
        AllowDescriptors(sources.size() * socketsPerSource + 1024);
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
        mTo = Loopback(port);
    }
    ~SourceSockets() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        for (int fd : mSockets) ::close(fd);
    }
    SourceSockets(const SourceSockets&) = delete;
    SourceSockets& operator=(const SourceSockets&) = delete;
    int Sent() const { return mSent; }
    int Answered() const { return mAnswered; }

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
    std::atomic<int> mAnswered{0};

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

// One address in each of blockCount /24 blocks: 127.first.0.1, 127.first+1.0.1, ... (wrapping
// into the next octet).
inline std::vector<std::string> BlockSources(int first, int blockCount, int lastOctet = 1) {
    std::vector<std::string> sources;
    for (int i = 0; i < blockCount; ++i) {
        const int block = first + i;
        sources.push_back("127." + std::to_string(block / 256) + "." + std::to_string(block % 256) + "." +
                          std::to_string(lastOctet));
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

// Requests to open a link to the target on 127.0.0.1 from socketsPerSource sockets on each of the
// source addresses the sender owns, perSecond a second in all, in turn, holding what each can:
// - kNothing: each socket asks once for its cookie, then sends every request with it (a new
//   connection id each) and never proves itself;
// - kRecords: each request is a new attempt, whose cookie the socket answers with its proof (of
//   the password; each socket a GUID of its own), holding the record of its proof;
// - kLinks: the same, and once its proof passed the socket asks to open its link and never
//   answers the link layer, holding a link on its way up besides.
// A socket's new attempt takes the place of its last one on the accepting side, so each socket
// holds its record as long as it keeps attempting within the record's deadline. Runs until
// destroyed; Sent() counts the requests (with kNothing, those that carried a cookie), Answered()
// the proofs that passed.
class OwnedSourceRequests : public SourceSockets {
public:
    enum class Hold { kNothing, kRecords, kLinks };

    OwnedSourceRequests(const std::vector<std::string>& sources, int socketsPerSource, unsigned short port,
                        int perSecond, Hold hold, std::string password = "")
        : SourceSockets(sources, socketsPerSource, port) {
        Start([this, perSecond, hold, password = std::move(password)] {
            std::mt19937 random(13);
            std::vector<uint32_t> attempts(mSockets.size(), 0);
            std::vector<RakNet::offline::Cookie> cookies(mSockets.size());  // a cookie of 0: none yet
            if (hold == Hold::kNothing) {
                for (size_t i = 0; i < mSockets.size(); ++i) Send(mSockets[i], LinkRequest(attempts[i] = random()));
            }
            const auto start = std::chrono::steady_clock::now();
            size_t next = 0;
            uint8_t buffer[2048];
            // One call names the sockets with answers, and only those: a thousand reads a
            // millisecond, or a look at thousands of sockets, would cost this thread more than the
            // flood.
            const int answers = ::epoll_create1(EPOLL_CLOEXEC);
            for (size_t i = 0; i < mSockets.size(); ++i) {
                epoll_event watch{};
                watch.events = EPOLLIN;
                watch.data.u64 = i;
                ::epoll_ctl(answers, EPOLL_CTL_ADD, mSockets[i], &watch);
            }
            std::vector<epoll_event> ready(1024);
            while (!mStop) {
                const int readyCount = ::epoll_wait(answers, ready.data(), static_cast<int>(ready.size()), 0);
                for (int r = 0; r < readyCount; ++r) {
                    const size_t i = ready[r].data.u64;
                    for (ssize_t got; (got = ::recv(mSockets[i], buffer, sizeof buffer, 0)) >= 0;) {
                        RakNet::offline::Cookie cookie;
                        RakNet::hello::Verdict verdict;
                        if (RakNet::offline::ParseCookie(buffer, static_cast<size_t>(got), cookie)) {
                            if (cookie.connectId != attempts[i]) continue;
                            cookies[i] = cookie;
                            if (hold != Hold::kNothing)
                                Send(mSockets[i], ProofFor(cookie, password, 0x7000000000000000ull + i));
                        } else if (RakNet::hello::Read(buffer, static_cast<size_t>(got), verdict) ==
                                       RakNet::hello::ReadResult::kOk &&
                                   verdict.refusal == 0 && verdict.cookie == cookies[i].cookie) {
                            ++mAnswered;
                            if (hold == Hold::kLinks) Send(mSockets[i], LinkRequest(random(), verdict.cookie));
                        }
                    }
                }
                for (size_t tried = 0; mSent < Due(start, perSecond) && tried < mSockets.size(); ++tried) {
                    const size_t i = next;
                    next = (next + 1) % mSockets.size();
                    if (hold == Hold::kNothing) {
                        if (cookies[i].cookie == 0) continue;
                        Send(mSockets[i], LinkRequest(random(), cookies[i].cookie));
                    } else {
                        Send(mSockets[i], LinkRequest(attempts[i] = random()));
                    }
                    ++mSent;
                    tried = 0;
                }
                // A full batch of answers: more wait at once.
                if (readyCount == static_cast<int>(ready.size())) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(answers);
        });
    }
};

}  // namespace peertest
