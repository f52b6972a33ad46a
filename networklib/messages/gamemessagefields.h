#pragma once
// The field forms the game messages share: texts as message strings, player colours, name
// hashes known by their text, and the look-up of a user's player listing on this world or
// another world of the cluster.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mathlib/colour.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"
#include "util/hashedstring.h"

namespace gamemessage {

// A longer text is cut to what a message string holds.
// The message string's form (16-bit length, then the bytes from the next byte boundary), written
// and read in place: chat lines pass here on every hop, and a message string of their own would
// copy each once more.
inline void WriteText(RakNet::BitStream& out, std::string_view text) {
    text = text.substr(0, RakNet::RakString::kMaxSerializedLength);
    out.Write(static_cast<uint16_t>(text.size()));
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<RakNet::BitSize_t>(text.size()));
}

// A text cut short leaves both the text and the read position as they were.
inline bool ReadText(RakNet::BitStream& in, std::string& text) {
    const RakNet::BitSize_t start = in.GetReadOffset();
    uint16_t length = 0;
    if (!in.Read(length)) return false;
    const RakNet::BitSize_t used = in.GetNumberOfBitsUsed();
    const RakNet::BitSize_t bytesAt = std::min<RakNet::BitSize_t>((in.GetReadOffset() + 7) / 8 * 8, used);
    if (uint64_t{used - bytesAt} < uint64_t{length} * 8) {
        in.SetReadOffset(start);
        return false;
    }
    text.resize(length);
    in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(text.data()), length);
    return true;
}

// A player colour: its bytes R, G, B, A as one little-endian number, in network byte order.
inline void WriteColour(RakNet::BitStream& out, uint32_t colour) { out.Write(colour); }

inline bool ReadColour(RakNet::BitStream& in, PackedColour& colour) {
    uint32_t value = 0;
    if (!in.Read(value)) return false;
    colour = PackedColour::FromUInt32(value);
    return true;
}

// The registered text of a name; the empty text for none or an unknown hash.
inline const char* NameText(const HashedString& name) {
    const char* text = name.GetString();
    return std::strcmp(text, kHashTextUnknown) == 0 ? "" : text;
}

// Whether more bits follow and the next one is set (the forwarded forms' last bit).
inline bool ReadFlagIfAny(RakNet::BitStream& in) {
    bool flag = false;
    return in.GetNumberOfUnreadBits() > 0 && in.Read(flag) && flag;
}

}  // namespace gamemessage
