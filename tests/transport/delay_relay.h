#pragma once
// A client far away, for the tests: a UDP relay on 127.0.0.1 that carries one client's datagrams
// to a target port on 127.0.0.1 and the answers back, each way after a fixed delay, in a thread
// of its own. The client sends to Port(); the target sees the relay's other socket as the client.
// A relay with a rate carries each way at most that many bytes a second, one datagram after the
// other (a thin line), queueing what comes faster up to a bound and dropping what does not fit.
// Inject sends a datagram of the test's at once from either socket: to the target it comes from
// the client's address and port, to the client from the target's (a forged source, as an
// attacker who knows both would send it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace peertest {

// What the line between the client and the target carries, each way.
struct LineShape {
    std::chrono::milliseconds oneWay{0};
    uint32_t bytesPerSecond = 0;  // 0: as fast as it comes
    size_t queueBytes = 0;        // what waits for the line, at most (0: no bound)
};

class DelayRelay {
public:
    DelayRelay(unsigned short targetPort, std::chrono::milliseconds oneWay)
        : DelayRelay(targetPort, LineShape{oneWay}) {}
    DelayRelay(unsigned short targetPort, LineShape shape) : mShape(shape) {
        mFront = Bound();
        mBack = Bound();
        mTarget.sin_family = AF_INET;
        mTarget.sin_port = htons(targetPort);
        mTarget.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mThread = std::thread([this] { Run(); });
    }
    ~DelayRelay() {
        mStop = true;
        mThread.join();
        ::close(mFront);
        ::close(mBack);
    }
    // While cut the relay carries nothing either way: to each side the other is silent (a
    // killed process, a server not up yet).
    void Cut(bool cut = true) { mCut = cut; }
    unsigned short Port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(mFront, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    void Inject(bool toTarget, std::vector<char> bytes) {
        std::lock_guard lock(mInjectMutex);
        mInjected.push_back({toTarget, std::move(bytes)});
    }
    // The datagrams a full queue dropped, and the bytes carried towards the client.
    size_t Dropped() const { return mDropped; }
    size_t CarriedToClient() const { return mCarriedToClient; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<char> bytes;
    };
    struct Injected {
        bool toTarget = false;
        std::vector<char> bytes;
    };
    // One way of the line: datagrams in the order they leave it, each due at the far end.
    struct Way {
        std::deque<Held> held;
        Clock::time_point lineFree{};  // when the line has sent all it took
    };

    static int Bound() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    void Take(Way& way, const char* bytes, size_t size) {
        if (mCut) return;
        const auto now = Clock::now();
        Clock::time_point sent = now;
        if (mShape.bytesPerSecond != 0) {
            const auto start = std::max(now, way.lineFree);
            const double waiting = std::chrono::duration<double>(start - now).count() * mShape.bytesPerSecond;
            if (mShape.queueBytes != 0 && waiting + static_cast<double>(size) > static_cast<double>(mShape.queueBytes)) {
                ++mDropped;
                return;
            }
            sent = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(size) / mShape.bytesPerSecond));
            way.lineFree = sent;
        }
        way.held.push_back({sent + mShape.oneWay, std::vector<char>(bytes, bytes + size)});
    }

    void Run() {
        Way toTarget, toClient;
        char buffer[65536];
        while (!mStop) {
            {
                // Ahead of what is held: what was forwarded before has left already.
                std::lock_guard lock(mInjectMutex);
                for (const Injected& forged : mInjected)
                    forged.toTarget ? SendToTarget(forged.bytes) : SendToClient(forged.bytes);
                mInjected.clear();
            }
            const auto now = Clock::now();
            while (!toTarget.held.empty() && toTarget.held.front().due <= now) {
                SendToTarget(toTarget.held.front().bytes);
                toTarget.held.pop_front();
            }
            while (!toClient.held.empty() && toClient.held.front().due <= now) {
                SendToClient(toClient.held.front().bytes);
                mCarriedToClient += toClient.held.front().bytes.size();
                toClient.held.pop_front();
            }
            pollfd fds[2] = {{mFront, POLLIN, 0}, {mBack, POLLIN, 0}};
            ::poll(fds, 2, 1);
            for (;;) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t got = ::recvfrom(mFront, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (got < 0) break;
                mClient = from;
                mHaveClient = true;
                Take(toTarget, buffer, static_cast<size_t>(got));
            }
            for (;;) {
                const ssize_t got = ::recv(mBack, buffer, sizeof buffer, 0);
                if (got < 0) break;
                Take(toClient, buffer, static_cast<size_t>(got));
            }
        }
    }

    void SendToTarget(const std::vector<char>& bytes) const {
        ::sendto(mBack, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mTarget), sizeof mTarget);
    }
    void SendToClient(const std::vector<char>& bytes) const {
        if (mHaveClient)
            ::sendto(mFront, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mClient), sizeof mClient);
    }

    LineShape mShape;
    int mFront = -1;  // faces the client
    int mBack = -1;   // faces the target
    sockaddr_in mTarget{};
    sockaddr_in mClient{};
    bool mHaveClient = false;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mCut{false};
    std::mutex mInjectMutex;
    std::vector<Injected> mInjected;
    std::atomic<size_t> mDropped{0};
    std::atomic<size_t> mCarriedToClient{0};
    std::thread mThread;
};

}  // namespace peertest
