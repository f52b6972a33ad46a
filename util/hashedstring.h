#pragma once
// Names as 32-bit case-insensitive hashes, compared by value; the process-wide lookup turns a
// registered hash back into its text for display.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "systemlib/criticalsection.h"

namespace hashedstring_detail {
constexpr uint32_t Step(uint32_t h, char c) {
    // The byte counts as a signed value: 0x80-0xFF contribute 0xFFFFFF80-0xFFFFFFFF.
    int32_t value = static_cast<signed char>(c);
    if (value >= 'A' && value <= 'Z') value += 'a' - 'A';
    return h * 65599u + static_cast<uint32_t>(value);
}
}  // namespace hashedstring_detail

// h = h * 65599 + c over the bytes, with 'A'-'Z' folded to lower case. The empty text (and null) hash to 0.
constexpr uint32_t HashStringNoCase(const char* text) {
    uint32_t h = 0;
    if (text)
        for (; *text; ++text) h = hashedstring_detail::Step(h, *text);
    return h;
}

constexpr uint32_t HashStringNoCase(std::string_view text) {
    uint32_t h = 0;
    for (char c : text) h = hashedstring_detail::Step(h, c);
    return h;
}

// Texts the lookup hands out when it has no text of its own.
inline constexpr const char* kHashTextUnknown = "FROMNUM";
inline constexpr const char* kHashTextOutOfSpace = "OUTOFSPACE";

class HashedString {
public:
    constexpr HashedString() = default;
    // Hash only; nothing is registered.
    explicit constexpr HashedString(const char* text) : mHash(HashStringNoCase(text)) {}
    explicit constexpr HashedString(std::string_view text) : mHash(HashStringNoCase(text)) {}
    // A name known only by its hash (from a file, the network or a script number).
    static constexpr HashedString FromHash(uint32_t hash) {
        HashedString value;
        value.mHash = hash;
        return value;
    }

    // Hash the text and register it with the lookup (keeping an existing spelling).
    void InitRegistered(const char* text);
    // Hash the text and register it, replacing an existing spelling.
    void InitRegisteredOverwrite(const char* text);

    constexpr uint32_t GetHash() const { return mHash; }
    // The cached text, else the lookup's ("" for hash 0, "FROMNUM" when unknown); cached afterwards.
    const char* GetString() const;

    friend constexpr bool operator==(const HashedString& a, const HashedString& b) { return a.mHash == b.mHash; }
    friend constexpr std::strong_ordering operator<=>(const HashedString& a, const HashedString& b) {
        return a.mHash <=> b.mHash;
    }

private:
    void Register(const char* text, bool overwrite);

    uint32_t mHash = 0;
    mutable const char* mText = nullptr;  // not owned: the lookup's pool or a fixed text
};

template <>
struct std::hash<HashedString> {
    size_t operator()(const HashedString& value) const noexcept { return value.GetHash(); }
};

// Remembers the text of every registered hash. The texts live in one pool that is never
// compacted, so pointers handed out stay valid until the lookup is destroyed.
class HashStringLookup {
public:
    static constexpr size_t kReservedEntries = 30000;
    static constexpr size_t kDefaultPoolSize = 3 * 1024 * 1024;

    explicit HashStringLookup(size_t poolSize = kDefaultPoolSize);
    // Clears the process-wide pointer when it points here.
    ~HashStringLookup();
    HashStringLookup(const HashStringLookup&) = delete;
    HashStringLookup& operator=(const HashStringLookup&) = delete;

    // The registered text, or "FROMNUM".
    const char* Find(uint32_t hash) const;
    // The pooled text of the hash after registering it; "OUTOFSPACE" when the pool cannot take it.
    const char* Add(uint32_t hash, const char* text, bool overwrite);

    size_t GetEntryCount() const;
    size_t GetPoolBytesUsed() const;
    size_t GetPoolSize() const { return mPoolSize; }

private:
    // Copies the text into the pool; null when it does not fit. Called under the lock.
    char* CopyToPool(const char* text, size_t length);

    mutable CriticalSection mLock;
    // One entry = one hash and its text at the same index. The hashes have their own array so
    // that the search touches as few cache lines as possible.
    std::vector<uint32_t> mHashes;  // ascending
    std::vector<char*> mTexts;
    char* mPool;
    size_t mPoolSize;
    size_t mPoolUsed = 0;
};

// The process-wide lookup; null before the application creates one and after it is destroyed.
HashStringLookup* GetHashStringLookup();
void SetHashStringLookup(HashStringLookup* lookup);
