#pragma once
// Holds the network thread of the peer it is installed on inside a pass (so with the peer's lock)
// for as long as the test asks: every count the application makes meanwhile finds a pass under way.
#include <condition_variable>
#include <mutex>

#include "transport/peer_harness.h"
#include "transport/socketlayeroverride.h"

namespace peertest {

class PassHolder : public RakNet::SocketLayerOverride {
public:
    int RakNetSendTo(const char*, int, const RakNet::SystemAddress&) override { return -1; }
    bool IsOverriddenAddress(const RakNet::SystemAddress&) override { return false; }
    int RakNetRecvFrom(char*, RakNet::SystemAddress*, bool) override {
        std::unique_lock lock(mLock);
        if (!mHold) return 0;
        mHeld = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kWait, [this] { return !mHold; });
        mHeld = false;
        return 0;
    }
    // Until the network thread is held in a pass.
    bool Hold() {
        std::unique_lock lock(mLock);
        mHold = true;
        return mChanged.wait_for(lock, kWait, [this] { return mHeld; });
    }
    void Release() {
        {
            std::lock_guard lock(mLock);
            mHold = false;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHold = false;
    bool mHeld = false;
};

}  // namespace peertest
