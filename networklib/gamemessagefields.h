#pragma once
// The field forms the game messages share: texts as message strings, player colours, name
// hashes known by their text, and the look-up of a user's player listing on this world or
// another world of the cluster.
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
inline void WriteText(RakNet::BitStream& out, std::string_view text) {
    RakNet::RakString(text.substr(0, RakNet::RakString::kMaxSerializedLength)).Serialize(out);
}

inline bool ReadText(RakNet::BitStream& in, std::string& text) {
    RakNet::RakString read;
    if (!read.Deserialize(in)) return false;
    text = read.Str();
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
