#pragma once
// One cached tag-query result of an entity (an entity has eight). While the entity is in the
// entity grid its slots lie beside its entry there, where a search reads them without touching
// the entity.
#include <cstdint>

struct QueryCacheSlot {
    int16_t id = -1;  // -1: free
    uint8_t result = 0;
    uint8_t stamp = 0;
};
inline constexpr int kQueryCacheSlots = 8;
