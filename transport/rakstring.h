#pragma once
// Text carried in network messages and replicas. On the wire: the length in bytes as a 16-bit
// integer in network byte order, zero bits up to the next byte boundary, then the bytes without a
// terminator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace RakNet {

class BitStream;

class RakString {
public:
    // The longest text the 16-bit length can announce.
    static constexpr size_t kMaxSerializedLength = UINT16_MAX;

    RakString() = default;
    RakString(const char* text) : mText(text ? text : "") {}  // NOLINT: converts like a string literal
    explicit RakString(std::string_view text) : mText(text) {}

    const char* C_String() const { return mText.c_str(); }
    const std::string& Str() const { return mText; }
    size_t GetLength() const { return mText.size(); }
    bool IsEmpty() const { return mText.empty(); }
    void Clear() { mText.clear(); }

    // False, with nothing written, when the text is longer than kMaxSerializedLength.
    bool Serialize(BitStream& out) const;
    // False when the stream ends inside the length or the bytes; the text and the read position
    // are then left as they were.
    bool Deserialize(BitStream& in);

    friend bool operator==(const RakString& a, const RakString& b) { return a.mText == b.mText; }

private:
    std::string mText;
};

}  // namespace RakNet
