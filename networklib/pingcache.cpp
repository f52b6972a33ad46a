/*
 * Keeps pings in a map keyed by a case-insensitive hash of ip:port, so listings that differ in
 * other fields share one entry.
 */
#include "networklib/pingcache.h"

#include <string>

#include "networklib/serverlisting.h"
#include "util/hashedstring.h"

uint32_t cPingCache::Key(const cServerListing& listing) {
    return HashStringNoCase(listing.ip + ":" + std::to_string(listing.port));
}

int32_t cPingCache::GetPing(const cServerListing& listing) const {
    auto found = mPings.find(Key(listing));
    if (found == mPings.end()) return -1;
    if (found->second == 0 && !listing.offline) return -1;
    return found->second;
}

void cPingCache::SetPing(const cServerListing& listing, int32_t ping) {
    mPings[Key(listing)] = ping;
    // Set even when the new ping equals the stored one.
    mChanged = true;
}
