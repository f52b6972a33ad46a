#pragma once
// The peer-to-peer sessions of the store transport: each store peer the game talks to has a
// pseudo IPv4 address (port 1) under which the transport shows it. Sessions made by a lookup
// (outgoing) stay; sessions made by a peer's first datagram (incoming) carry an activity stamp
// and go after ten minutes without traffic. Not locked: its owner (SteamP2PSocket) is.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "transport/netid.h"
#include "transport/systemaddress.h"

// Port 1 marks the pseudo addresses of store peers.
inline bool IsStorePeerAddress(const RakNet::SystemAddress& address) { return address.port == 1; }

class P2PSessionTable {
public:
    static constexpr uint16_t kPseudoPort = 1;
    static constexpr uint64_t kSessionIdleMs = 600000;
    static constexpr uint64_t kTrafficLogQuietMs = 15000;
    static constexpr uint32_t kRangeLow = 1;
    static constexpr uint32_t kRangeHigh = 4294967295u;

    explicit P2PSessionTable(uint32_t counter) : mCounter(counter) {}

    // The address of the peer's session, or unassigned when it has none.
    RakNet::SystemAddress Find(const NetID& netId) const;
    bool Has(const RakNet::SystemAddress& address) const { return mAddresses.count(address) != 0; }
    // The peer of a session's address (false when none).
    bool PeerOf(const RakNet::SystemAddress& address, NetID& netId) const;
    // A new session; its address is RakNet's empty one when the range is used up.
    RakNet::SystemAddress Create(const NetID& netId, bool withActivity, uint64_t now);
    // Refreshes an incoming session's activity stamp.
    void Touch(const NetID& netId, uint64_t now);
    // Notes traffic and answers whether it is to be logged (the first in 15 s that direction).
    bool NoteTraffic(const NetID& netId, bool sent, uint64_t now);
    // The incoming session idle longest, when it is past the time-out (false when none is).
    bool FindTimedOut(uint64_t now, NetID& netId) const;
    // False when the peer had no session (its activity entry goes either way).
    bool Remove(const NetID& netId, RakNet::SystemAddress& address);

    size_t Size() const { return mAddresses.size(); }
    size_t IncomingSize() const { return mActivity.size(); }
    uint32_t GetCounter() const { return mCounter; }
    void SetCounter(uint32_t counter) { mCounter = counter; }

    // The address of a counter value: its 32 bits in network order, port 1. Numbered in turn,
    // store peers share /24 blocks that say nothing of their networks: admission counts each as a
    // source of its own (transport/admission/fairshare.h).
    static RakNet::SystemAddress PseudoAddress(uint32_t counter);
    // "a.b.c.d|1".
    static std::string AddressText(const RakNet::SystemAddress& address) { return address.ToString(true, '|'); }

private:
    // Peers are ordered by the first 32 characters of their text form.
    struct TextOrder {
        bool operator()(const NetID& a, const NetID& b) const;
    };

    std::map<RakNet::SystemAddress, NetID> mAddresses;
    std::map<NetID, RakNet::SystemAddress, TextOrder> mNetIds;
    std::map<NetID, uint64_t, TextOrder> mActivity;
    std::map<NetID, uint64_t, TextOrder> mLastSent;
    std::map<NetID, uint64_t, TextOrder> mLastReceived;
    uint32_t mCounter;
};
