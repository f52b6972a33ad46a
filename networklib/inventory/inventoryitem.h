#pragma once
// One entry of the local cosmetic inventory: a copy of an item as the item service lists it, or
// an entry the manager derives itself (completed skin sets, the free items everyone owns).
#include <cstdint>
#include <string>

#include "util/hashedstring.h"

struct InventoryItem {
    // Contexts with a meaning of their own; every context but kOpened is unopened.
    static constexpr int32_t kOpened = 1;
    // A default-made entry's; an item of a type this build does not know is opened at once.
    static constexpr int32_t kUnopened = 3;
    static constexpr int32_t kEntitlement = 4;
    static constexpr int32_t kAutoBox = 6;

    // The item service's id of this copy; 0 for entries the manager makes itself.
    uint64_t itemId = UINT64_MAX;
    HashedString itemType;
    float modified = 0.0f;
    int32_t context = kUnopened;
    std::string boxMessage;
    std::string boxBuildOverride;
    // Made by the manager rather than listed by the service.
    bool derived = false;

    bool IsOpened() const { return context == kOpened; }
};
