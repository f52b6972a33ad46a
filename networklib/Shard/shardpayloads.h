#pragma once
// Field forms the shard link's payloads share beyond the bit stream's own: texts as RakStrings
// (16-bit length, padding to a byte, the bytes) and small counts in the open ranged form, which
// keeps 7 bits for 0..127 and carries any other value whole behind a flag bit.
#include <concepts>
#include <string>

#include "transport/bitstream.h"
#include "transport/rakstring.h"

inline void WriteShardString(RakNet::BitStream& out, const std::string& text) {
    RakNet::RakString(text).Serialize(out);
}

inline bool ReadShardString(RakNet::BitStream& in, std::string& text) {
    RakNet::RakString read;
    if (!read.Deserialize(in)) return false;
    text = read.Str();
    return true;
}

// 0 and 7 bits for 0..127; 1 and the whole value otherwise.
template <std::unsigned_integral T>
void WriteOpenRange127(RakNet::BitStream& out, T value) {
    const bool outside = value > 127;
    out.Write(outside);
    if (outside) {
        out.Write(value);
    } else {
        out.WriteBitsFromIntegerRange<T>(value, 0, 127);
    }
}

template <std::unsigned_integral T>
bool ReadOpenRange127(RakNet::BitStream& in, T& value) {
    bool outside = false;
    if (!in.Read(outside)) return false;
    return outside ? in.Read(value) : in.ReadBitsFromIntegerRange<T>(value, 0, 127);
}
