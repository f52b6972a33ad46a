/*
 * Carries a peer's datagrams over the store's peer-to-peer endpoint, with the session table
 * translating between store ids and pseudo addresses. OnAttach puts the object into the peer's
 * socket layer; RakNetSendTo then turns an address back into a store id, and RakNetRecvFrom turns
 * a sender's id into an address, making a session for a new sender. The table, clock and log
 * throttle are used under mLock, while the endpoint pointer is atomic and renewed by Update.
 */
#include "networklib/store/steamp2psocket.h"

#include "networklib/networklog.h"
#include "networklib/store/steamp2ptransport.h"
#include "platform/store/storep2p.h"
#include "transport/gettime.h"
#include "transport/rakpeer.h"

SteamP2PSocket::SteamP2PSocket(SteamP2PTransport& owner)
    : mOwner(owner),
      mTable(static_cast<uint32_t>(RakNet::Get64BitUniqueRandomNumber())),
      mClock([] { return RakNet::GetTime(); }) {
    RefreshNetworking();
}

SteamP2PSocket::~SteamP2PSocket() {
    // The callback captured this object's bare pointer, so the endpoint must drop it before the
    // object goes.
    if (mCallbackEndpoint) mCallbackEndpoint->SetSessionCallback(nullptr);
}

void SteamP2PSocket::SetClock(Clock clock) {
    std::lock_guard lock(mLock);
    mClock = std::move(clock);
}

uint64_t SteamP2PSocket::Now() const { return mClock(); }

void SteamP2PSocket::SetCounter(uint32_t counter) {
    std::lock_guard lock(mLock);
    mTable.SetCounter(counter);
}

size_t SteamP2PSocket::GetSessionCount() const {
    std::lock_guard lock(mLock);
    return mTable.Size();
}

void SteamP2PSocket::RefreshNetworking() {
    StoreP2PEndpoint* endpoint = mOwner.GetNetworking();
    mNetworking = endpoint;
    // The pointer is stored on every call, but the callback moves only when the endpoint changes,
    // leaving the old one first.
    if (endpoint == mCallbackEndpoint) return;
    if (mCallbackEndpoint) mCallbackEndpoint->SetSessionCallback(nullptr);
    mCallbackEndpoint = endpoint;
    if (endpoint)
        endpoint->SetSessionCallback([this](int32_t id, uint64_t storeId) { OnSessionCallback(id, storeId); });
}

void SteamP2PSocket::OnAttach() {
    if (RakNet::RakPeer* peer = GetRakPeerInterface()) peer->SetSocketLayerOverride(this);
}

void SteamP2PSocket::OnDetach() {
    RakNet::RakPeer* peer = GetRakPeerInterface();
    // Clears the override only while it is still this socket, so a layer installed by other code
    // stays.
    if (peer && peer->GetSocketLayerOverride() == this) peer->SetSocketLayerOverride(nullptr);
}

void SteamP2PSocket::Update() {
    RefreshNetworking();
    // Runs before the lock is taken: mLock is not recursive, so a callback that reached a locking
    // method here would deadlock.
    mOwner.RunStoreCallbacks();
    std::lock_guard lock(mLock);
    const uint64_t now = Now();
    NetID idle;
    // Each pass must remove the session it found, or the search could return the same one again.
    while (mTable.FindTimedOut(now, idle)) {
        NET_LOG("[P2P] Session timed out for '%s'", idle.ToString().c_str());
        RemoveSession(idle);
    }
}

void SteamP2PSocket::OnSessionCallback(int32_t callbackId, uint64_t storeId) {
    StoreP2PEndpoint* endpoint = mNetworking.load();
    if (callbackId == StoreP2PEndpoint::kCallbackSessionRequest) {
        NET_LOG("[P2P] Session request for '%llu'", static_cast<unsigned long long>(storeId));
        // Accepting adds nothing to the table: the session and the cap check wait for the sender's
        // first packet in RakNetRecvFrom.
        if (endpoint) endpoint->AcceptP2PSessionWithUser(storeId);
    } else if (callbackId == StoreP2PEndpoint::kCallbackSessionConnectFail) {
        NET_LOG("[P2P] Connection failed for '%llu'", static_cast<unsigned long long>(storeId));
    }
}

RakNet::SystemAddress SteamP2PSocket::CreateSession(const NetID& netId, bool withActivity, uint64_t now) {
    const RakNet::SystemAddress address = mTable.Create(netId, withActivity, now);
    NET_LOG("[P2P] Create session: %s '%s'", P2PSessionTable::AddressText(address).c_str(), netId.ToString().c_str());
    return address;
}

void SteamP2PSocket::RemoveSession(const NetID& netId) {
    RakNet::SystemAddress address;
    if (mTable.Remove(netId, address))
        NET_LOG("[P2P] Remove session: %s '%s'", P2PSessionTable::AddressText(address).c_str(),
                netId.ToString().c_str());
}

void SteamP2PSocket::NoteTraffic(const NetID& netId, bool sent, uint64_t now) {
    if (!mTable.NoteTraffic(netId, sent, now)) return;
    NET_LOG(sent ? "[P2P] Sent to %s '%s'" : "[P2P] Received from %s '%s'",
            P2PSessionTable::AddressText(mTable.Find(netId)).c_str(), netId.ToString().c_str());
}

RakNet::SystemAddress SteamP2PSocket::GetSystemAddressForNetID(const NetID& netId) {
    // One lock covers lookup and creation, so two threads asking for the same peer cannot both
    // create its session.
    std::lock_guard lock(mLock);
    const RakNet::SystemAddress found = mTable.Find(netId);
    if (found.IsAssigned()) {
        mTable.Touch(netId, Now());
        return found;
    }
    return CreateSession(netId, false, Now());
}

bool SteamP2PSocket::FindPeer(const RakNet::SystemAddress& address, NetID& netId) const {
    std::lock_guard lock(mLock);
    return mTable.PeerOf(address, netId);
}

bool SteamP2PSocket::IsOverriddenAddress(const RakNet::SystemAddress& address) {
    // Holds even after the session is removed, so late datagrams still come to RakNetSendTo, which
    // answers 0 for them.
    if (address.port == P2PSessionTable::kPseudoPort) return true;
    std::lock_guard lock(mLock);
    return mTable.Has(address);
}

int SteamP2PSocket::RakNetSendTo(const char* data, int length, const RakNet::SystemAddress& address) {
    std::lock_guard lock(mLock);
    NetID peer;
    if (!mTable.PeerOf(address, peer)) return address.port == P2PSessionTable::kPseudoPort ? 0 : -1;
    // Noted before the send, so a datagram the endpoint refuses still counts as traffic.
    NoteTraffic(peer, true, Now());
    StoreP2PEndpoint* endpoint = mNetworking.load();
    if (!endpoint || length < 0 ||
        !endpoint->SendP2PPacket(peer.GetSteamID(), data, static_cast<uint32_t>(length),
                                 StoreP2PEndpoint::kSendUnreliable, 0))
        return 0;
    return length;
}

int SteamP2PSocket::RakNetRecvFrom(char* buffer, RakNet::SystemAddress* senderOut, bool) {
    StoreP2PEndpoint* endpoint = mNetworking.load();
    if (!endpoint) return 0;
    std::lock_guard lock(mLock);
    for (;;) {
        uint32_t size = 0;
        uint64_t storeId = 0;
        if (!endpoint->IsP2PPacketAvailable(&size, 0) ||
            !endpoint->ReadP2PPacket(buffer, kMaxPacketSize, &size, &storeId, 0))
            return 0;
        NetID peer;
        peer.FromSteamID(storeId);
        const uint64_t now = Now();
        RakNet::SystemAddress address = mTable.Find(peer);
        if (!address.IsAssigned()) {
            // Only senders without a session meet the cap. With a cap of 2 and two incoming
            // sessions, 2 >= 2 drops a third sender, while the first two go on.
            if (mTable.IncomingSize() >= mIncomingCap.load()) {
                // mCapLogged lets the first drop log even when the clock is still below the
                // interval. After a line at 5000, drops stay silent until 15000.
                if (!mCapLogged || now - mLastCapLog >= kCapLogIntervalMs) {
                    NET_LOG("[P2P] [Warning] Too many incoming sessions (%zu): dropping '%s'", mTable.IncomingSize(),
                            peer.ToString().c_str());
                    mLastCapLog = now;
                    mCapLogged = true;
                }
                // The packet has already been taken from the queue, so going round again discards
                // it and tries the next one.
                continue;
            }
            address = CreateSession(peer, true, now);
        }
        if (senderOut) *senderOut = address;
        NoteTraffic(peer, false, now);
        return static_cast<int>(size);
    }
}

int SteamP2PSocket::WaitDescriptor() {
    StoreP2PEndpoint* endpoint = mNetworking.load();
    return endpoint ? endpoint->Descriptor() : -1;
}
