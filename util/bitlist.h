#pragma once
// BitList: a fixed-size list of bits (bit i in word i >> 5 at position i & 31).
#include <cstdint>
#include <vector>

#include "systemlib/assert.h"

class BitList {
public:
    // There is always one word more than whole words need, as saved tile masks expect.
    BitList(int32_t count, bool fill)
        : m_size(count < 0 ? 0 : count), mWords(static_cast<size_t>(m_size >> 5) + 1, fill ? 0xFFFFFFFFu : 0u) {}

    // Out-of-range indices are reported and ignored rather than touching other memory.
    void Set(int32_t i) {
        if (InRange(i)) mWords[static_cast<size_t>(i) >> 5] |= 1u << (i & 31);
    }
    bool Test(int32_t i) const { return InRange(i) && (mWords[static_cast<size_t>(i) >> 5] & (1u << (i & 31))) != 0; }

    int32_t Size() const { return m_size; }
    size_t WordCount() const { return mWords.size(); }
    const uint32_t* Words() const { return mWords.data(); }

private:
    bool InRange(int32_t i) const {
        ORVU_ASSERT(i >= 0);
        ORVU_ASSERT(i < m_size);
        return i >= 0 && i < m_size;
    }

    int32_t m_size;
    std::vector<uint32_t> mWords;
};
