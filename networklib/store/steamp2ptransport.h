#pragma once
// The store's peer-to-peer transport as the network manager holds it: one socket
// (steamp2psocket.h), attached to the manager's peer as a plug-in and its socket layer, and the
// lookup that turns a store peer's NetID into the address the peer connects to. The socket is
// made on the first attach and keeps its sessions across detach and attach. What the socket
// sends with (a user's or a game server's networking) and how the store's callbacks run is the
// concrete class's (cSteamPunchthrough).
#include <memory>

#include "transport/netid.h"
#include "transport/systemaddress.h"

namespace RakNet {
class RakPeer;
}
class SteamP2PSocket;
class StoreP2PEndpoint;

class SteamP2PTransport {
public:
    SteamP2PTransport() = default;
    virtual ~SteamP2PTransport();
    SteamP2PTransport(const SteamP2PTransport&) = delete;
    SteamP2PTransport& operator=(const SteamP2PTransport&) = delete;

    // Attaching to the peer already recorded does nothing; null only forgets.
    virtual void AttachToPeer(RakNet::RakPeer* peer);
    virtual void DetachFromPeer();
    virtual RakNet::SystemAddress GetSystemAddressForNetID(const NetID& netId);
    virtual std::unique_ptr<SteamP2PSocket> CreateSocket() = 0;

    // What the socket asks of its owner, on the manager's thread.
    // The networking to send and read with; null while there is none (nothing is then read).
    virtual StoreP2PEndpoint* GetNetworking() = 0;
    virtual void RunStoreCallbacks() = 0;

    RakNet::RakPeer* GetPeer() const { return mPeer; }
    SteamP2PSocket* GetSocket() const { return mSocket.get(); }

protected:
    RakNet::RakPeer* mPeer = nullptr;
    std::unique_ptr<SteamP2PSocket> mSocket;
};
