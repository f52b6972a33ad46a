#pragma once
// The system service's cache of saved files: each file's bytes by the hash of its name, with a
// checksum (systemlib/crc32.h) and whether the storage holds this very data yet. Handing the same
// bytes in again changes nothing; different bytes replace the copy and its flag.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class SystemStorageCache {
public:
    static constexpr size_t kMaxNameLength = 255;

    struct Item {
        uint32_t crc = 0;
        uint32_t size = 0;
        bool written = false;
        std::string name;  // at most kMaxNameLength characters
        std::vector<uint8_t> data;
    };

    // Inserts or replaces the file (see above). Always true.
    bool Put(std::string_view name, const void* data, uint32_t size, bool written);
    // Nothing for a name the cache does not hold.
    void SetWritten(std::string_view name, bool written);
    void ClearWritten();
    // The last item, in ascending hash order, that the storage does not hold yet; null when none.
    const Item* FindLastUnwritten() const;
    // Null for a name the cache does not hold.
    const Item* Find(std::string_view name) const;
    size_t GetSize() const { return mItems.size(); }

private:
    std::map<uint32_t, Item> mItems;
};
