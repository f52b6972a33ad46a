#pragma once
// Lower bound over a sorted array of 32-bit keys without data-dependent branches: a random key
// costs no mispredicted jumps, which is most of the time of a plain binary search.
#include <cstddef>
#include <cstdint>

// The index of the first key not less than the key (count when there is none).
inline size_t SortedLowerBound(const uint32_t* keys, size_t count, uint32_t key) {
    if (count == 0) return 0;
    const uint32_t* base = keys;
    while (count > 1) {
        const size_t half = count / 2;
        base = base[half] < key ? base + half : base;
        count -= half;
    }
    return static_cast<size_t>(base - keys) + (*base < key);
}

inline bool SortedContains(const uint32_t* keys, size_t count, uint32_t key) {
    const size_t index = SortedLowerBound(keys, count, key);
    return index < count && keys[index] == key;
}
