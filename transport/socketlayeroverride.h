#pragma once
// A replacement for plain UDP for some remote addresses (the store's peer-to-peer networking
// reaches a peer by its store identity, which the override shows the peer as an address of its
// own). Installed on a started or stopped peer with RakPeer::SetSocketLayerOverride.
//
// The connection layer (ENet) writes only to real sockets, so the peer keeps, for every
// overridden address it talks to, a relay socket on 127.0.0.1: the connection layer talks to the
// relay, and the network thread carries what the relay receives to RakNetSendTo and what
// RakNetRecvFrom gives to the connection layer through the relay. Connections, pings and every
// address the application sees name the overridden address, never the relay.
//
// All calls come with the peer's lock held, from the thread running one of its passes (the
// network thread, or a caller polling Receive while that thread sleeps) or from a thread that
// makes the peer send directly (Ping): an override must not call back into the peer.
#include "transport/systemaddress.h"

namespace RakNet {

class SocketLayerOverride {
public:
    // The largest datagram either way.
    static constexpr int kMaxDatagramSize = 1492;

    virtual ~SocketLayerOverride() = default;
    // The bytes sent, 0 when the datagram is dropped, -1 when the address is not the override's
    // and plain UDP is to carry it.
    virtual int RakNetSendTo(const char* data, int length, const SystemAddress& address) = 0;
    // One datagram (at most kMaxDatagramSize bytes) with its sender, or 0 when none waits.
    virtual int RakNetRecvFrom(char* buffer, SystemAddress* senderOut, bool calledFromMainThread) = 0;
    // Whether datagrams to the address are the override's to carry (or drop).
    virtual bool IsOverriddenAddress(const SystemAddress& address) = 0;
    // A descriptor that becomes readable when RakNetRecvFrom may have something; -1 for none (the
    // network thread then asks every few milliseconds).
    virtual int WaitDescriptor() { return -1; }
};

}  // namespace RakNet
