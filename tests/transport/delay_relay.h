#pragma once
// A client far away, for the tests: a UDP relay on 127.0.0.1 that carries one client's datagrams
// to a target port on 127.0.0.1 and the answers back, each way after a fixed delay, in a thread
// of its own. The client sends to Port(); the target sees the relay's other socket as the client.
// Inject sends a datagram of the test's at once from either socket: to the target it comes from
// the client's address and port, to the client from the target's (a forged source, as an
// attacker who knows both would send it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace peertest {

class DelayRelay {
public:
    DelayRelay(unsigned short targetPort, std::chrono::milliseconds oneWay) : mDelay(oneWay) {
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
    void Inject(bool toTarget, std::vector<char> bytes) {
        std::lock_guard lock(mInjectMutex);
        mInjected.push_back({Clock::now(), toTarget, std::move(bytes)});
    }
    unsigned short Port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(mFront, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        bool toTarget = false;
        std::vector<char> bytes;
    };

    static int Bound() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    void Run() {
        std::deque<Held> held;  // in arrival order, which is the order they fall due
        char buffer[65536];
        while (!mStop) {
            {
                // Ahead of what is held: what was forwarded before has left already.
                std::lock_guard lock(mInjectMutex);
                for (Held& forged : mInjected) Send(forged);
                mInjected.clear();
            }
            const auto now = Clock::now();
            while (!held.empty() && held.front().due <= now) {
                Send(held.front());
                held.pop_front();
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
                if (!mCut) held.push_back({Clock::now() + mDelay, true, std::vector<char>(buffer, buffer + got)});
            }
            for (;;) {
                const ssize_t got = ::recv(mBack, buffer, sizeof buffer, 0);
                if (got < 0) break;
                if (!mCut) held.push_back({Clock::now() + mDelay, false, std::vector<char>(buffer, buffer + got)});
            }
        }
    }

    void Send(const Held& next) const {
        if (next.toTarget)
            ::sendto(mBack, next.bytes.data(), next.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mTarget),
                     sizeof mTarget);
        else if (mHaveClient)
            ::sendto(mFront, next.bytes.data(), next.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mClient),
                     sizeof mClient);
    }

    std::chrono::milliseconds mDelay;
    int mFront = -1;  // faces the client
    int mBack = -1;   // faces the target
    sockaddr_in mTarget{};
    sockaddr_in mClient{};
    bool mHaveClient = false;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mCut{false};
    std::mutex mInjectMutex;
    std::vector<Held> mInjected;
    std::thread mThread;
};

}  // namespace peertest
