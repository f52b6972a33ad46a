/*
 * Turns a text into a length-prefixed run of bytes and back, failing rather than cutting it short.
 */
#include "transport/rakstring.h"

#include "transport/bitstream.h"

namespace RakNet {

bool RakString::Serialize(BitStream& out) const {
    // Checked before the cast, which would wrap: 65536 bytes would be announced as 0.
    if (mText.size() > kMaxSerializedLength) return false;
    out.Write(static_cast<uint16_t>(mText.size()));
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(mText.data()), static_cast<BitSize_t>(mText.size()));
    return true;
}

bool RakString::Deserialize(BitStream& in) {
    const BitSize_t start = in.GetReadOffset();
    uint16_t length = 0;
    if (!in.Read(length)) return false;
    // Filled apart from mText, which a failed read must not touch.
    std::string text(length, '\0');
    if (!in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(text.data()), length)) {
        // Gives back the length already consumed.
        in.SetReadOffset(start);
        return false;
    }
    mText = std::move(text);
    return true;
}

}  // namespace RakNet
