#include "util/hashedstring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "systemlib/logger.h"

namespace {
std::atomic<HashStringLookup*> gHashStringLookup{nullptr};
}

HashStringLookup* GetHashStringLookup() { return gHashStringLookup.load(std::memory_order_acquire); }
void SetHashStringLookup(HashStringLookup* lookup) { gHashStringLookup.store(lookup, std::memory_order_release); }

void HashedString::InitRegistered(const char* text) { Register(text, false); }
void HashedString::InitRegisteredOverwrite(const char* text) { Register(text, true); }

void HashedString::Register(const char* text, bool overwrite) {
    mHash = HashStringNoCase(text);
    if (mHash == 0) {
        mText = "";
    } else if (HashStringLookup* lookup = GetHashStringLookup()) {
        mText = lookup->Add(mHash, text, overwrite);
    } else {
        mText = kHashTextUnknown;
    }
}

const char* HashedString::GetString() const {
    if (!mText) {
        if (mHash == 0) {
            mText = "";
        } else if (HashStringLookup* lookup = GetHashStringLookup()) {
            mText = lookup->Find(mHash);
        } else {
            mText = kHashTextUnknown;
        }
    }
    return mText;
}

HashStringLookup::HashStringLookup(size_t poolSize) : mPool(new char[poolSize]), mPoolSize(poolSize) {
    mEntries.reserve(kReservedEntries);
}

HashStringLookup::~HashStringLookup() {
    HashStringLookup* self = this;
    gHashStringLookup.compare_exchange_strong(self, nullptr);
    delete[] mPool;
}

const char* HashStringLookup::Find(uint32_t hash) const {
    CriticalSectionLock lock(mLock);
    auto it = std::lower_bound(mEntries.begin(), mEntries.end(), hash,
                               [](const Entry& entry, uint32_t key) { return entry.hash < key; });
    return it != mEntries.end() && it->hash == hash ? it->text : kHashTextUnknown;
}

char* HashStringLookup::CopyToPool(const char* text, size_t length) {
    if (mPoolSize - mPoolUsed < length + 1) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[WARNING]: Hash string lookup out of space");
        return nullptr;
    }
    char* place = mPool + mPoolUsed;
    std::memcpy(place, text, length + 1);
    mPoolUsed += length + 1;
    return place;
}

const char* HashStringLookup::Add(uint32_t hash, const char* text, bool overwrite) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    CriticalSectionLock lock(mLock);
    auto it = std::lower_bound(mEntries.begin(), mEntries.end(), hash,
                               [](const Entry& entry, uint32_t key) { return entry.hash < key; });
    if (it == mEntries.end() || it->hash != hash) {
        char* pooled = CopyToPool(text, length);
        if (!pooled) return kHashTextOutOfSpace;
        mEntries.insert(it, Entry{hash, pooled});
        return pooled;
    }
    if (!overwrite || std::strcmp(it->text, text) == 0) return it->text;

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[WARNING]: Overwriting hash string lookup [%s] with [%s]", it->text, text);
    const size_t storedLength = std::strlen(it->text);
    if (length <= storedLength) {
        // The stored place can take it; values that cached the old pointer see the new spelling.
        std::memcpy(it->text, text, length + 1);
        return it->text;
    }
    // A longer text would run into its neighbour's bytes: it gets a place of its own.
    char* pooled = CopyToPool(text, length);
    if (!pooled) return kHashTextOutOfSpace;
    it->text = pooled;
    return pooled;
}

size_t HashStringLookup::GetEntryCount() const {
    CriticalSectionLock lock(mLock);
    return mEntries.size();
}

size_t HashStringLookup::GetPoolBytesUsed() const {
    CriticalSectionLock lock(mLock);
    return mPoolUsed;
}
