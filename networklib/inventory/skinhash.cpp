/*
 * Hashes text for the inventory's checks and tells known item types from unknown ones.
 */
#include "networklib/inventory/skinhash.h"

#include <cstring>

uint32_t InventoryCheckHash(std::string_view text) {
    // Without a zero byte, find returns npos and substr keeps the whole text.
    const size_t end = text.find('\0');
    return skinhash::Continue(skinhash::kSeed, text.substr(0, end)) & 0x7FFFFFFFu;
}

bool IsKnownItemType(const HashedString& type) {
    if (type.GetHash() == 0) return false;
    const HashStringLookup* lookup = GetHashStringLookup();
    return lookup && std::strcmp(lookup->Find(type.GetHash()), kHashTextUnknown) != 0;
}
