/*
 * Gives hashed names their text back through one process-wide lookup. A HashedString asks the
 * lookup once, through Register or GetString, and keeps the pointer it gets. The lookup holds two
 * parallel arrays, sorted by hash, whose texts lie in a single pool filled from front to back. Its
 * lock guards both arrays and the fill level, so Add can search, copy and insert as one step.
 */
#include "util/hashedstring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "util/sortedsearch.h"

namespace {
std::atomic<HashStringLookup*> gHashStringLookup{nullptr};

}  // namespace

HashStringLookup* GetHashStringLookup() { return gHashStringLookup.load(std::memory_order_acquire); }
// The release store pairs with the acquire load above: a thread that sees the pointer also sees
// the lookup fully built.
void SetHashStringLookup(HashStringLookup* lookup) { gHashStringLookup.store(lookup, std::memory_order_release); }

void HashedString::InitRegistered(const char* text) { Register(text, false); }
void HashedString::InitRegisteredOverwrite(const char* text) { Register(text, true); }

void HashedString::Register(const char* text, bool overwrite) {
    mHash = HashStringNoCase(text);
    // Hash 0 stands for the empty text, so it is not registered.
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

// Without a pool the size becomes 0, so every copy is refused and Add answers "OUTOFSPACE".
// mPoolSize reads mPool and must stay declared after it.
HashStringLookup::HashStringLookup(size_t poolSize)
    : mPool(static_cast<char*>(MemAlloc(poolSize))), mPoolSize(mPool ? poolSize : 0) {
    mHashes.reserve(kReservedEntries);
    mTexts.reserve(kReservedEntries);
}

HashStringLookup::~HashStringLookup() {
    HashStringLookup* self = this;
    // Clears the pointer only if it still names this lookup; another one set meanwhile stays in
    // place.
    gHashStringLookup.compare_exchange_strong(self, nullptr);
    MemFree(mPool);
}

const char* HashStringLookup::Find(uint32_t hash) const {
    CriticalSectionLock lock(mLock);
    const size_t index = SortedLowerBound(mHashes.data(), mHashes.size(), hash);
    return index < mHashes.size() && mHashes[index] == hash ? mTexts[index] : kHashTextUnknown;
}

char* HashStringLookup::CopyToPool(const char* text, size_t length) {
    // mPoolUsed never exceeds mPoolSize, so the subtraction cannot wrap. "Door" needs 5 bytes with
    // its terminator; a pool of 8 refuses a second such text, as 3 < 5.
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
    const size_t index = SortedLowerBound(mHashes.data(), mHashes.size(), hash);
    if (index == mHashes.size() || mHashes[index] != hash) {
        // Copying before inserting leaves both arrays untouched when the pool is full.
        char* pooled = CopyToPool(text, length);
        if (!pooled) return kHashTextOutOfSpace;
        mHashes.insert(mHashes.begin() + static_cast<std::ptrdiff_t>(index), hash);
        mTexts.insert(mTexts.begin() + static_cast<std::ptrdiff_t>(index), pooled);
        return pooled;
    }
    char*& stored = mTexts[index];
    // Spellings that differ only in case share a hash: after "Door", adding "DOOR" without
    // overwrite returns "Door".
    if (!overwrite || std::strcmp(stored, text) == 0) return stored;

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[WARNING]: Overwriting hash string lookup [%s] with [%s]", stored, text);
    if (length <= std::strlen(stored)) {
        // The stored place can take it; values that cached the old pointer see the new spelling.
        std::memcpy(stored, text, length + 1);
        return stored;
    }
    // A longer text would run into its neighbour's bytes: it gets a place of its own.
    char* pooled = CopyToPool(text, length);
    if (!pooled) return kHashTextOutOfSpace;
    // stored refers to the array element, so later finds give the new text. The old bytes stay in
    // the pool for values that cached them.
    stored = pooled;
    return pooled;
}

size_t HashStringLookup::GetEntryCount() const {
    CriticalSectionLock lock(mLock);
    return mHashes.size();
}

size_t HashStringLookup::GetPoolBytesUsed() const {
    CriticalSectionLock lock(mLock);
    return mPoolUsed;
}
