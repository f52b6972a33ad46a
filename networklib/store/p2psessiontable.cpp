/*
 * Gives store peers made-up IPv4 addresses and translates both ways, so the transport can handle
 * them like other remote addresses. Create fills the two address maps together and Remove clears
 * them together, because each must mirror the other. Only sessions with an activity stamp can time
 * out: Touch and NoteTraffic renew it, and FindTimedOut names an idle peer for the owner to
 * remove.
 */
#include "networklib/store/p2psessiontable.h"

#include <arpa/inet.h>

#include <cstring>

bool P2PSessionTable::TextOrder::operator()(const NetID& a, const NetID& b) const {
    // Ids whose compared characters are equal share one key in all maps with this order.
    return std::strncmp(a.GetText(), b.GetText(), NetID::kTextSize) < 0;
}

RakNet::SystemAddress P2PSessionTable::PseudoAddress(uint32_t counter) {
    RakNet::SystemAddress address;
    // Counter 0x01020304 reads as the bytes 1, 2, 3, 4 in that order on any machine.
    address.address = htonl(counter);
    address.port = kPseudoPort;
    return address;
}

RakNet::SystemAddress P2PSessionTable::Find(const NetID& netId) const {
    auto found = mNetIds.find(netId);
    return found == mNetIds.end() ? RakNet::UNASSIGNED_SYSTEM_ADDRESS : found->second;
}

bool P2PSessionTable::PeerOf(const RakNet::SystemAddress& address, NetID& netId) const {
    auto found = mAddresses.find(address);
    if (found == mAddresses.end()) return false;
    netId.Assign(found->second);
    return true;
}

// Call it only for a peer that Find does not know: a second call would leave the old address
// behind in mAddresses.
RakNet::SystemAddress P2PSessionTable::Create(const NetID& netId, bool withActivity, uint64_t now) {
    RakNet::SystemAddress address;
    address.address = 0;
    address.port = 0;
    // Loopback addresses are skipped: the machine's own traffic must never be taken for a store peer.
    constexpr uint64_t kUsable = uint64_t{kRangeHigh} - kRangeLow + 1 - (uint64_t{1} << 24);
    // The limit is 4294967295 minus 16777216 loopback values, or 4278190079. Below it a free
    // address exists, so the loop ends.
    if (mAddresses.size() < kUsable) {
        for (;;) {
            // Wraps from the top to 1, so counter 0 is not handed out. As the counter moves on, a
            // freed address is not reused at once.
            mCounter = mCounter >= kRangeHigh ? kRangeLow : mCounter + 1;
            if ((mCounter >> 24) == 127) continue;
            const RakNet::SystemAddress candidate = PseudoAddress(mCounter);
            if (mAddresses.count(candidate)) continue;
            address = candidate;
            break;
        }
    }
    mNetIds[netId] = address;
    mAddresses[address] = netId;
    if (withActivity) mActivity[netId] = now;
    return address;
}

void P2PSessionTable::Touch(const NetID& netId, uint64_t now) {
    auto found = mActivity.find(netId);
    // No entry is created here, or sessions made by a lookup would start to time out.
    if (found != mActivity.end()) found->second = now;
}

bool P2PSessionTable::NoteTraffic(const NetID& netId, bool sent, uint64_t now) {
    Touch(netId, now);
    if (!mNetIds.count(netId)) return false;
    auto& log = sent ? mLastSent : mLastReceived;
    auto [entry, created] = log.try_emplace(netId, now);
    // The gap runs from the last traffic, not the last logged one. Datagrams at 0, 10 and 20
    // seconds log only the first, and one at 35 seconds logs again.
    const bool logIt = created || now - entry->second >= kTrafficLogQuietMs;
    entry->second = now;
    return logIt;
}

bool P2PSessionTable::FindTimedOut(uint64_t now, NetID& netId) const {
    // Answers the first peer in key order that has reached the limit; after its removal another
    // call finds the next. The time must not lie before a stamp, since the unsigned difference
    // would wrap.
    for (const auto& [peer, stamp] : mActivity) {
        if (now - stamp >= kSessionIdleMs) {
            netId.Assign(peer);
            return true;
        }
    }
    return false;
}

bool P2PSessionTable::Remove(const NetID& netId, RakNet::SystemAddress& address) {
    mActivity.erase(netId);
    auto found = mNetIds.find(netId);
    if (found == mNetIds.end()) return false;
    // Copied out first, because the erase below invalidates the iterator and the address is still
    // needed as a key.
    address = found->second;
    mNetIds.erase(found);
    mAddresses.erase(address);
    mLastSent.erase(netId);
    mLastReceived.erase(netId);
    return true;
}
