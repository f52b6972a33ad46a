#pragma once
// Bit streams as text of '0' and '1' characters, for golden bit-string tests. Expected strings
// may carry blanks between fields; Strip drops them.
#include <cstdint>
#include <string>

#include "transport/bitstream.h"

namespace testsupport {

// The stream's bits from `from` on, in stream order.
inline std::string Bits(const RakNet::BitStream& stream, RakNet::BitSize_t from = 0) {
    std::string text;
    for (RakNet::BitSize_t i = from; i < stream.GetNumberOfBitsUsed(); ++i)
        text.push_back((stream.GetData()[i >> 3] >> (7 - (i & 7))) & 1 ? '1' : '0');
    return text;
}

inline std::string Strip(std::string text) {
    std::erase(text, ' ');
    return text;
}

// The low `width` bits of value, most significant first.
inline std::string Field(uint64_t value, int width) {
    std::string text;
    for (int i = width - 1; i >= 0; --i) text.push_back((value >> i) & 1 ? '1' : '0');
    return text;
}

// Appends the pattern's bits (blanks ignored).
inline void Fill(RakNet::BitStream& stream, const std::string& pattern) {
    for (char c : pattern)
        if (c != ' ') stream.Write(c == '1');
}

}  // namespace testsupport
