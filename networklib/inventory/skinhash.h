#pragma once
// The inventory's two djb2 hashes: the check hash of the cached item list, and the per-user skin
// hash that entities carry as skin ids (an item name followed by a user id, so that a skin names
// both the item and its owner). Both take each byte as a signed value and clear bit 31.
#include <cstdint>
#include <string_view>

#include "util/hashedstring.h"

namespace skinhash {

constexpr uint32_t kSeed = 5381;

// Continues a djb2 sum over the bytes, without clearing bit 31.
constexpr uint32_t Continue(uint32_t h, std::string_view bytes) {
    for (char c : bytes) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

// 33 to the power n, modulo 2^32: what a sum is multiplied by when n more bytes follow.
constexpr uint32_t Power33(size_t n) {
    uint32_t power = 1;
    for (uint32_t base = 33; n; n >>= 1, base *= base)
        if (n & 1) power *= base;
    return power;
}

}  // namespace skinhash

// The check hash of a text, up to its first zero byte: 0 to 0x7FFFFFFF.
uint32_t InventoryCheckHash(std::string_view text);

// The per-user skin hash of an item name.
constexpr uint32_t HashItemForUser(std::string_view name, std::string_view userId) {
    return skinhash::Continue(skinhash::Continue(skinhash::kSeed, name), userId) & 0x7FFFFFFFu;
}

// Per-user hashes of many names for one user: each name's sum is kept without the user's bytes,
// which then cost one multiply and one add per name.
class UserSkinHasher {
public:
    explicit constexpr UserSkinHasher(std::string_view userId)
        : mScale(skinhash::Power33(userId.size())), mTail(skinhash::Continue(0, userId)) {}
    // nameSum: skinhash::Continue(skinhash::kSeed, name).
    constexpr uint32_t FromNameSum(uint32_t nameSum) const { return (nameSum * mScale + mTail) & 0x7FFFFFFFu; }

private:
    uint32_t mScale;
    uint32_t mTail;
};

// Whether this build knows the item type: a hash other than 0 with text in the hashed-name lookup.
bool IsKnownItemType(const HashedString& type);
