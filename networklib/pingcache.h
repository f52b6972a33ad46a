#pragma once
// Pings of listed servers by address and port, so that a server already measured is not pinged
// again. Kept in memory for the run.
#include <cstdint>
#include <unordered_map>

class cServerListing;

class cPingCache {
public:
    // The cached ping, or -1 when none is cached or when the cached value is 0 and the listing
    // is online.
    int32_t GetPing(const cServerListing& listing) const;
    void SetPing(const cServerListing& listing, int32_t ping);
    bool IsChanged() const { return mChanged; }

private:
    static uint32_t Key(const cServerListing& listing);

    std::unordered_map<uint32_t, int32_t> mPings;
    bool mChanged = false;
};
