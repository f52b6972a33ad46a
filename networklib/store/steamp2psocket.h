#pragma once
// The store transport's socket: a plug-in of the peer that installs itself as the peer's
// socket-layer override, so that every datagram to a store peer's pseudo address travels
// through the store's peer-to-peer networking and every datagram from a store peer arrives
// under its pseudo address. It keeps the session table (p2psessiontable.h) under its own lock:
// sends and receives run on the peer's network thread, lookups and the per-frame update on the
// network manager's.
//
// Incoming sessions are capped (the owner sets the cap from the player limit): a store peer
// beyond it is dropped, with one log line per ten seconds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "networklib/store/p2psessiontable.h"
#include "transport/plugininterface.h"
#include "transport/socketlayeroverride.h"

class SteamP2PTransport;
class StoreP2PEndpoint;

class SteamP2PSocket : public RakNet::PluginInterface2, public RakNet::SocketLayerOverride {
public:
    static constexpr uint32_t kMaxPacketSize = 1492;
    static constexpr uint64_t kCapLogIntervalMs = 10000;
    // Milliseconds.
    using Clock = std::function<uint64_t()>;

    explicit SteamP2PSocket(SteamP2PTransport& owner);
    ~SteamP2PSocket() override;

    // --- As a plug-in of the peer ---
    void OnAttach() override;
    void OnDetach() override;
    // Runs the store's callbacks, then sweeps idle incoming sessions.
    void Update() override;

    // --- As the peer's socket layer ---
    int RakNetSendTo(const char* data, int length, const RakNet::SystemAddress& address) override;
    int RakNetRecvFrom(char* buffer, RakNet::SystemAddress* senderOut, bool calledFromMainThread) override;
    bool IsOverriddenAddress(const RakNet::SystemAddress& address) override;
    int WaitDescriptor() override;

    // The peer's pseudo address, made when it has none.
    RakNet::SystemAddress GetSystemAddressForNetID(const NetID& netId);
    // The store peer a pseudo address stands for (false when it stands for none): whatever arrives
    // from that address, the store delivered from that peer.
    bool FindPeer(const RakNet::SystemAddress& address, NetID& netId) const;

    void SetClock(Clock clock);
    void SetIncomingSessionCap(size_t cap) { mIncomingCap = cap; }
    // The networking the socket uses, as the owner answers it now (the update refreshes it).
    void RefreshNetworking();
    size_t GetSessionCount() const;
    void SetCounter(uint32_t counter);

private:
    void OnSessionCallback(int32_t callbackId, uint64_t storeId);
    // Under mLock.
    RakNet::SystemAddress CreateSession(const NetID& netId, bool withActivity, uint64_t now);
    void RemoveSession(const NetID& netId);
    void NoteTraffic(const NetID& netId, bool sent, uint64_t now);
    uint64_t Now() const;

    SteamP2PTransport& mOwner;
    mutable std::mutex mLock;
    P2PSessionTable mTable;
    Clock mClock;
    std::atomic<StoreP2PEndpoint*> mNetworking{nullptr};
    StoreP2PEndpoint* mCallbackEndpoint = nullptr;
    std::atomic<size_t> mIncomingCap{SIZE_MAX};
    uint64_t mLastCapLog = 0;
    bool mCapLogged = false;
};
