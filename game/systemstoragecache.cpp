/*
 * Files are kept in a map keyed by a case-insensitive hash of the name, so "Save" and "save" share
 * one item. Put fills the map, FindLastUnwritten picks an item whose flag is still false, and
 * SetWritten and ClearWritten change that flag.
 */
#include "game/systemstoragecache.h"

#include <algorithm>

#include "systemlib/crc32.h"
#include "util/hashedstring.h"

bool SystemStorageCache::Put(std::string_view name, const void* data, uint32_t size, bool written) {
    const uint32_t crc = Crc32::Compute(data, size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto [it, inserted] = mItems.try_emplace(HashStringNoCase(name));
    Item& item = it->second;
    // A new item starts with crc 0, so without the inserted test, data whose checksum is 0 would
    // be taken for already cached.
    if (!inserted && item.crc == crc) return true;
    if (inserted) item.name.assign(name.substr(0, kMaxNameLength));
    item.crc = crc;
    item.size = size;
    item.written = written;
    item.data.assign(bytes, bytes ? bytes + size : bytes);
    return true;
}

void SystemStorageCache::SetWritten(std::string_view name, bool written) {
    auto it = mItems.find(HashStringNoCase(name));
    if (it != mItems.end()) it->second.written = written;
}

void SystemStorageCache::ClearWritten() {
    for (auto& [hash, item] : mItems) item.written = false;
}

// Map nodes do not move, so the pointer survives later insertions, but Put may change the item
// behind it.
const SystemStorageCache::Item* SystemStorageCache::FindLastUnwritten() const {
    auto it = std::find_if(mItems.rbegin(), mItems.rend(), [](const auto& entry) { return !entry.second.written; });
    return it == mItems.rend() ? nullptr : &it->second;
}

const SystemStorageCache::Item* SystemStorageCache::Find(std::string_view name) const {
    auto it = mItems.find(HashStringNoCase(name));
    return it == mItems.end() ? nullptr : &it->second;
}
