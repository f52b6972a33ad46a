#pragma once
// Strangers for the tests of admission: link-layer clients that open links to a peer and never
// answer its hello, from a source address of their own (another loopback address stands for
// another source), all at once or at a paced rate, in a thread of their own.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace peertest {

// Link-layer clients that open links to the target and never answer the hello, from one source
// address, count links in all, at most perSecond a second (0: all at once). Runs until destroyed.
class UnansweredLinks {
public:
    UnansweredLinks(const char* source, unsigned short port, int count, int perSecond = 0) {
        ENetAddress bind;
        enet_address_set_host(&bind, source);
        bind.port = 0;
        mHost = enet_host_create(&bind, static_cast<size_t>(count), kLinkChannels, 0, 0);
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
    static constexpr size_t kLinkChannels = 33;

    void Run(int count, int perSecond) {
        if (!mHost) return;
        const auto start = std::chrono::steady_clock::now();
        int requested = 0;
        ENetEvent event;
        while (!mStop) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int due = perSecond == 0 ? count : std::min(count, static_cast<int>(elapsed * perSecond) + 1);
            for (; requested < due; ++requested) enet_host_connect(mHost, &mTarget, kLinkChannels, 0);
            while (enet_host_service(mHost, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) ++mOpened;
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
        }
    }

    ENetHost* mHost = nullptr;
    ENetAddress mTarget{};
    std::atomic<bool> mStop{false};
    std::atomic<int> mOpened{0};
    std::thread mThread;
};

}  // namespace peertest
