#pragma once
// Measured pings of servers by address and port, kept between runs so that a server already
// measured is not pinged again. At most a capacity of entries (client.ini [NETWORK]
// cached_ping_size, 5000 when missing, none below 1); a new entry beyond it evicts the one
// written longest ago. Pings are whole milliseconds up to 65535.
//
// The file "ping_cache" in the client save folder holds one 6-byte record per entry, oldest
// write first, without a header: the key (4 bytes) and the ping (2 bytes), both little-endian.
// A shorter tail is ignored when reading. The dedicated server writes it into its shard's save
// folder and never reads it back.
//
// The server browser owns the cache and touches it under its listing lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class cServerListing;

class cPingCache {
public:
    static constexpr uint32_t kDefaultCapacity = 5000;
    static constexpr uint16_t kMaxPing = 65535;
    static constexpr size_t kRecordSize = 6;
    static constexpr const char* kFileName = "ping_cache";

    // The capacity from the client settings when they are loaded.
    cPingCache();
    explicit cPingCache(uint32_t capacity) : mCapacity(capacity) { mOrder.reserve(capacity); }
    // Saves a changed cache.
    ~cPingCache();
    cPingCache(const cPingCache&) = delete;
    cPingCache& operator=(const cPingCache&) = delete;

    // The key of a server: the hash (without case) of its text address, ":" and port.
    static uint32_t Key(const std::string& address, uint16_t port);
    // The cached ping, or -1 when none is cached or when the cached value is 0 and the listing
    // is online.
    int32_t GetPing(const cServerListing& listing) const;
    // Stores the ping as the newest write (at most kMaxPing); a ping below 0 removes the key.
    void SetPing(uint32_t key, int32_t ping);
    void SetPing(const cServerListing& listing, int32_t ping);

    // The file's records, oldest write first.
    std::string Serialize() const;
    // Replaces the entries with the whole records of the data, in order; the cache is unchanged
    // afterwards (nothing to save).
    void Deserialize(const uint8_t* data, size_t size);

    // The cache lives in its file only once a game holds the network manager (the storage is set
    // up by then): Load reads it and from then on Save writes it. Both are false before, or when
    // the process has no persistent storage; a missing or unreadable file leaves the cache empty.
    bool Load();
    bool Save();
    // The dedicated server's start: Save writes from now on, but nothing is read.
    void Attach() { mAttached = true; }
    // Saves when changed; called when the browser shuts down.
    void SaveIfChanged();

    bool IsDirty() const { return mDirty; }
    size_t GetCount() const { return mPings.size(); }
    uint32_t GetCapacity() const { return mCapacity; }

private:
    void RemoveFromOrder(uint32_t key);

    std::map<uint32_t, uint16_t> mPings;
    std::vector<uint32_t> mOrder;  // keys by write, oldest first
    bool mDirty = false;
    bool mAttached = false;
    uint32_t mCapacity = kDefaultCapacity;
};
