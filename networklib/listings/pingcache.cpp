/*
 * Keeps a ping for each server key in a map, next to a vector of the same keys in order of
 * writing, and converts both to and from the records of a file. The map answers lookups while the
 * vector decides eviction and record order, so SetPing has to change them together. SetPing also
 * raises the dirty flag that SaveIfChanged and the destructor look at. Writing needs a Load or
 * Attach first.
 */
#include "networklib/listings/pingcache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "networklib/listings/serverlisting.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "util/hashedstring.h"

namespace {

uint32_t ReadCapacity() {
    IniFileSet* inis = GetIniFileSet();
    IniFile* client = inis ? inis->GetClientIni() : nullptr;
    const char* value = client ? client->GetValue("NETWORK", "cached_ping_size", nullptr) : nullptr;
    if (!value) return cPingCache::kDefaultCapacity;
    const long capacity = std::strtol(value, nullptr, 10);
    // Text that is not a number parses as 0 and, like a negative value, gives capacity 0, with
    // which nothing is stored. Only a missing setting falls back to the default.
    return capacity < 1 ? 0 : static_cast<uint32_t>(std::min<long>(capacity, UINT32_MAX));
}

struct FileRead {
    bool success = false;
    std::string data;
};

void OnFileRead(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    auto& read = *static_cast<FileRead*>(target);
    read.success = success;
    if (success && data && size > 0) read.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

void OnFileWritten(void* target, bool success, const char*, const uint8_t*, int32_t, int32_t, void*) {
    *static_cast<bool*>(target) = success;
}

}  // namespace

cPingCache::cPingCache() : cPingCache(ReadCapacity()) {}

cPingCache::~cPingCache() { SaveIfChanged(); }

uint32_t cPingCache::Key(const std::string& address, uint16_t port) {
    // The longest port, 65535, takes five digits and the terminator.
    char portText[7];
    std::snprintf(portText, sizeof portText, "%hu", port);
    return HashStringNoCase(address + ":" + portText);
}

int32_t cPingCache::GetPing(const cServerListing& listing) const {
    const auto found = mPings.find(Key(listing.ip, listing.port));
    if (found == mPings.end()) return -1;
    if (found->second == 0 && !listing.offline) return -1;
    return found->second;
}

void cPingCache::RemoveFromOrder(uint32_t key) {
    const auto found = std::find(mOrder.begin(), mOrder.end(), key);
    if (found != mOrder.end()) mOrder.erase(found);
}

void cPingCache::SetPing(uint32_t key, int32_t ping) {
    mDirty = true;
    // Taking the key out first moves a rewritten server to the newest place and frees its room, so
    // an update in a full cache evicts no other entry. With capacity 2 and order A, B, writing A
    // gives B, A, while writing C gives B, C.
    RemoveFromOrder(key);
    if (ping < 0) {
        mPings.erase(key);
        return;
    }
    // Without room the cache keeps nothing.
    if (mCapacity == 0) return;
    if (mOrder.size() >= mCapacity) {
        mPings.erase(mOrder.front());
        mOrder.erase(mOrder.begin());
    }
    mOrder.push_back(key);
    mPings[key] = static_cast<uint16_t>(std::min<int32_t>(ping, kMaxPing));
}

void cPingCache::SetPing(const cServerListing& listing, int32_t ping) { SetPing(Key(listing.ip, listing.port), ping); }

std::string cPingCache::Serialize() const {
    std::string out;
    out.reserve(mOrder.size() * kRecordSize);
    for (const uint32_t key : mOrder) {
        const auto found = mPings.find(key);
        if (found == mPings.end()) continue;
        const uint16_t ping = found->second;
        // Built byte by byte so that the file does not depend on the machine's byte order: key
        // 0x11223344 with ping 300 becomes 44 33 22 11 2C 01.
        const uint8_t record[kRecordSize] = {
            static_cast<uint8_t>(key),         static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16),
            static_cast<uint8_t>(key >> 24),   static_cast<uint8_t>(ping),     static_cast<uint8_t>(ping >> 8),
        };
        out.append(reinterpret_cast<const char*>(record), kRecordSize);
    }
    return out;
}

void cPingCache::Deserialize(const uint8_t* data, size_t size) {
    mPings.clear();
    mOrder.clear();
    // The subtraction cannot wrap, since the offset advances by a record only when a whole one
    // remains: 14 bytes give two records and leave two bytes unread. When the data holds more
    // records than the capacity, SetPing evicts the earlier ones.
    for (size_t at = 0; data && size - at >= kRecordSize; at += kRecordSize) {
        const uint8_t* r = data + at;
        // The top byte is widened to unsigned before the shift, because a value of 128 or more
        // shifted by 24 would not fit a signed int.
        const uint32_t key = r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
        SetPing(key, r[4] | (r[5] << 8));
    }
    // SetPing raised the flag for every record, though these entries came from the stored data.
    mDirty = false;
}

bool cPingCache::Load() {
    PersistentStorage* storage = GetPersistentStorage();
    if (!storage) return false;
    // Set before the read, so that a first run without a file can still save one later.
    mAttached = true;
    FileRead read;
    const StorageCallback done{&read, &OnFileRead};
    // The callback fills the local record, which is tested right after the call, so this relies on
    // the storage answering before it returns.
    storage->GetPersistentString(PersistentStorage::GetClientSavePath(), kFileName, &done, 0, nullptr);
    if (!read.success) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "could not load %s", kFileName);
        return false;
    }
    Deserialize(reinterpret_cast<const uint8_t*>(read.data.data()), read.data.size());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "loaded %s", kFileName);
    return true;
}

bool cPingCache::Save() {
    PersistentStorage* storage = GetPersistentStorage();
    if (!mAttached || !storage) return false;
    const std::string records = Serialize();
    bool written = false;
    const StorageCallback done{&written, &OnFileWritten};
    storage->SetPersistentString(PersistentStorage::GetClientSavePath(), kFileName, records.data(),
                                 static_cast<int32_t>(records.size()), &done, 0, nullptr);
    if (written)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "saved %s", kFileName);
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "could not save %s", kFileName);
    mDirty = false;
    return written;
}

void cPingCache::SaveIfChanged() {
    if (mDirty) Save();
}
