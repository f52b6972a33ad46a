/*
 * Writes a player's text and map data as one bit-packed record and reads it back in the current,
 * the older or the legacy form. Deserialize picks the reader by the first byte, and both versioned
 * readers end in ReadMapData, which checks the byte after the text and takes the rest as map data.
 * The map data is not copied, so the stream's buffer must outlive the result.
 */
#include "networklib/saves/usersessionserializer.h"

#include <cstring>

#include "systemlib/assert.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

bool UserSessionSerializer::Serialize(RakNet::BitStream& out, std::string_view text, std::span<const uint8_t> mapData) {
    ORVU_ASSERT_TEXT(text.size() <= kLongLengthMax, "len <= MAX_31_BIT");
    if (text.size() > kLongLengthMax) return false;
    const auto length = static_cast<uint32_t>(text.size());
    const RakNet::BitSize_t start = out.GetWriteOffset();
    out.Write(kVersion);
    // 32767 bytes still fit the short form; 32768 need the long one.
    const bool longForm = length > kShortLengthMax;
    out.Write(longForm);
    if (longForm) {
        out.WriteBitsFromIntegerRange<uint32_t>(length, 0, static_cast<uint32_t>(kLongLengthMax));
    } else {
        out.WriteBitsFromIntegerRange<uint32_t>(length, 0, kShortLengthMax);
    }
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(text.data()), length);
    out.Write(kTextEnd);
    out.WriteAlignedBytes(mapData.data(), static_cast<uint32_t>(mapData.size()));
    // A stream that could not grow that far has dropped part of the record: take it all back.
    const uint64_t textStart = (uint64_t{start} + 8 + 1 + (longForm ? 31 : 15) + 7) & ~uint64_t{7};
    // The writes are not checked one by one; the final offset shows whether all of them fitted.
    // From offset 0, a text of 10 bytes without map data starts at bit 24 (8 + 1 + 15), so the end
    // must be at 24 + 80 + 8 = 112 bits.
    const uint64_t expected = textStart + uint64_t{length} * 8 + 8 + uint64_t{mapData.size()} * 8;
    if (out.GetWriteOffset() == expected) return true;
    out.SetWriteOffset(start);
    return false;
}

bool UserSessionSerializer::Deserialize(RakNet::BitStream& in, UserSessionData& out) {
    out = UserSessionData{};
    if (in.GetNumberOfBytesUsed() == 0) return false;
    // The record is taken from the start of the buffer, wherever earlier reads had stopped.
    in.SetReadOffset(0);
    const uint8_t first = in.GetData()[0];
    bool ok;
    if (first == kVersion) {
        ok = ReadCurrent(in, out);
    } else if (first == kOlderVersion) {
        ok = ReadVersion2(in, out);
    } else {
        // Legacy text, up to its first zero byte.
        const auto* data = reinterpret_cast<const char*>(in.GetData());
        const size_t size = in.GetNumberOfBytesUsed();
        const void* nul = std::memchr(data, 0, size);
        out.text.assign(data, nul ? static_cast<const char*>(nul) - data : size);
        ok = true;
    }
    // A reader may have filled in the text before it failed.
    if (!ok) out = UserSessionData{};
    return ok;
}

bool UserSessionSerializer::ReadCurrent(RakNet::BitStream& in, UserSessionData& out) {
    uint8_t version = 0;
    bool longForm = false;
    if (!in.Read(version) || version != kVersion || !in.Read(longForm)) return false;
    uint32_t length = 0;
    // The limits set how many bits are read, so they must equal those used in Serialize.
    const bool lengthRead = longForm ? in.ReadBitsFromIntegerRange<uint32_t>(length, 0, kLongLengthMax)
                                     : in.ReadBitsFromIntegerRange<uint32_t>(length, 0, kShortLengthMax);
    if (!lengthRead) return false;
    in.AlignReadToByteBoundary();
    // Checked before the resize, so a damaged length cannot ask for up to 2 GiB of memory: a
    // stated 50 bytes with 20 left fails here.
    if (in.GetNumberOfUnreadBits() / 8 < length) return false;
    out.text.resize(length);
    if (!in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(out.text.data()), length)) return false;
    return ReadMapData(in, out);
}

bool UserSessionSerializer::ReadVersion2(RakNet::BitStream& in, UserSessionData& out) {
    uint8_t version = 0;
    RakNet::RakString text;
    if (!in.Read(version) || version != kOlderVersion || !text.Deserialize(in)) return false;
    out.text = text.Str();
    return ReadMapData(in, out);
}

bool UserSessionSerializer::ReadMapData(RakNet::BitStream& in, UserSessionData& out) {
    uint8_t end = 0;
    if (!in.Read(end) || end != kTextEnd) return false;
    in.AlignReadToByteBoundary();
    // Aligned by now, so dividing by 8 below gives the exact byte. The map data has no stated
    // length, and its extent is whatever remains.
    const RakNet::BitSize_t at = in.GetReadOffset();
    out.mapDataLength = static_cast<uint32_t>(RakNet::BitStream::BitsToBytes(in.GetNumberOfBitsUsed() - at));
    out.mapData = out.mapDataLength ? in.GetData() + at / 8 : nullptr;
    return true;
}
