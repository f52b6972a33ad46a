#pragma once
// The checksum of the system service's storage cache: a table-driven CRC over bytes, most
// significant bit first, with the polynomial 0x0112FE7A, initial value 0 and no final
// exclusive-or ("abc" gives 0x6AA6B148). It tells whether a file handed to the cache differs from
// the copy held; it is no protection against deliberate changes.
#include <cstddef>
#include <cstdint>

namespace Crc32 {

inline constexpr uint32_t kPolynomial = 0x0112FE7Au;

// Entry i of the byte table: i shifted into the top byte, then eight steps of the polynomial.
uint32_t TableEntry(uint8_t index);
// Continues a checksum over length more bytes. Data may be null only when length is 0 (a
// non-zero length without data is reported and leaves the checksum as it was).
uint32_t Update(uint32_t crc, const void* data, size_t length);
inline uint32_t Compute(const void* data, size_t length) { return Update(0, data, length); }

}  // namespace Crc32
