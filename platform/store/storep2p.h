#pragma once
// The store stand-in's peer-to-peer networking: datagrams between store identities, carried
// over loopback UDP. Each open endpoint binds a port on 127.0.0.1 and registers it in the
// world's registry folder as "<store id>.p2p"; a sender finds its target there. A datagram
// carries a marker and the sender's store id before the payload, and is taken only when it comes
// from the port that id registered, so nobody on the machine speaks under another's id without
// owning its registration.
//
// The first datagram of an unknown peer raises a session request (callback 1202, delivered by
// RunCallbacks); a send to an id that registered nothing raises a connect failure (1203). Every
// datagram is delivered, accepted or not: the game decides who plays. Send and receive may run on
// one thread while RunCallbacks runs on another.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class StoreP2PEndpoint {
public:
    static constexpr int32_t kCallbackSessionRequest = 1202;
    static constexpr int32_t kCallbackSessionConnectFail = 1203;
    static constexpr uint32_t kMaxPacketSize = 1492;
    static constexpr int kSendUnreliable = 0;

    using SessionCallback = std::function<void(int32_t callbackId, uint64_t storeId)>;

    StoreP2PEndpoint() = default;
    ~StoreP2PEndpoint();
    StoreP2PEndpoint(const StoreP2PEndpoint&) = delete;
    StoreP2PEndpoint& operator=(const StoreP2PEndpoint&) = delete;

    // Binds and registers; false without a registry folder, for id 0, or when the id is
    // registered by a live endpoint already.
    bool Open(const std::string& registry, uint64_t storeId);
    void Close();
    bool IsOpen() const { return mFd >= 0; }
    uint64_t GetStoreId() const { return mStoreId; }
    // The socket, for a caller that waits for datagrams; -1 while closed.
    int Descriptor() const { return mFd; }

    bool SendP2PPacket(uint64_t target, const void* data, uint32_t length, int sendType, int channel);
    // The size of the next datagram, without taking it.
    bool IsP2PPacketAvailable(uint32_t* size, int channel);
    // Takes the next datagram; false when there is none or it does not fit.
    bool ReadP2PPacket(void* buffer, uint32_t size, uint32_t* read, uint64_t* sender, int channel);
    bool AcceptP2PSessionWithUser(uint64_t storeId);
    bool IsSessionAccepted(uint64_t storeId) const;
    // How many peers the endpoint remembers (test support).
    size_t GetKnownPeerCount() const;

    void SetSessionCallback(SessionCallback callback);
    void RunCallbacks();

private:
    struct Peer {
        uint16_t port = 0;
        int64_t readAt = 0;  // ms
    };
    // Under mLock: the port the id registered, read again after a second.
    uint16_t LookUpPort(uint64_t storeId, bool refresh);
    // Under mLock: whether the sender's registration names the port; only a registered sender is
    // remembered.
    bool IsRegisteredPort(uint64_t storeId, uint16_t port);
    // Under mLock: reads datagrams until one is taken or none is left.
    bool FillHeld();

    mutable std::mutex mLock;
    std::atomic<int> mFd{-1};
    uint64_t mStoreId = 0;
    std::string mRegistry;
    std::string mRegistration;
    std::map<uint64_t, Peer> mPeers;
    std::set<uint64_t> mKnown;
    std::set<uint64_t> mAccepted;
    std::vector<std::pair<int32_t, uint64_t>> mPending;
    SessionCallback mCallback;
    bool mHeld = false;
    uint64_t mHeldSender = 0;
    std::vector<uint8_t> mHeldData;
};
