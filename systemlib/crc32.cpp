/*
 * Computes a CRC one byte at a time through a 256-entry table; the whole state is the crc value,
 * so data can be fed in pieces.
 */
#include "systemlib/crc32.h"

#include <array>

#include "systemlib/assert.h"

namespace Crc32 {
namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i << 24;
        for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ kPolynomial : value << 1;
        table[i] = value;
    }
    return table;
}

// Built by the compiler: no first-use race between threads.
constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == kPolynomial);

}  // namespace

uint32_t TableEntry(uint8_t index) { return kTable[index]; }

uint32_t Update(uint32_t crc, const void* data, size_t length) {
    ORVU_ASSERT_TEXT(length == 0 || data != nullptr, "NULL != data");
    if (!data) return crc;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The top byte of crc, mixed with the data byte, selects the entry, and the shift drops it:
    // from crc 0, the byte 1 gives kTable[1], or 0x0112FE7A.
    for (size_t i = 0; i < length; ++i) crc = kTable[(crc >> 24) ^ bytes[i]] ^ (crc << 8);
    return crc;
}

}  // namespace Crc32
