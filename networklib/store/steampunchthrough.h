#pragma once
// The store platform's part of a network session: resolving a server's NetID into an address
// through the store's transport, the joining client's authentication message and the host's
// decision on it. Without the store's transport no NetID resolves; a client-hosted server never
// checks store tickets, so a client sends its authentication message without one and the host
// admits every player whose connection it knows.
#include <cstdint>
#include <string>

#include "transport/netid.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet {
class RakPeer;
}
class cNetworkManager;
class cServerListing;

class cSteamPunchthrough {
public:
    explicit cSteamPunchthrough(cNetworkManager& network) : mNetwork(network) {}

    void AttachToPeer(RakNet::RakPeer* peer) { mPeer = peer; }
    void DetachFromPeer() { mPeer = nullptr; }
    // Unassigned: there is no store transport to ask.
    RakNet::SystemAddress GetSystemAddressForNetID(const NetID& netId) const;
    // Joining client: sends ID_GLR_STEAM_AUTHENTICATION_BLOB (the id byte alone) to the
    // listing's server; false when the peer refuses.
    bool SendAuthenticationBlob(const cServerListing& listing, const std::string& host, uint16_t port);
    // Host: a client's authentication message. The client object of the connection is admitted
    // (without one the connection is closed with ID_GLR_GAME_SESSION_AUTH_FAILED).
    void ReceiveAuthenticationBlob(const uint8_t* ticket, uint32_t length, const RakNet::RakNetGUID& guid,
                                   const RakNet::SystemAddress& address);
    uint64_t GetServerLobbyID() const { return 0; }
    // The store user's NetID (empty without a store user).
    NetID GetLocalNetID() const;
    void Update() {}

private:
    cNetworkManager& mNetwork;
    RakNet::RakPeer* mPeer = nullptr;
};
