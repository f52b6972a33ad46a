/*
 * Packs bytes into a zlib block behind a fixed header and unpacks them again, with Base64 around
 * the block for the text form. Both encoders share PackBlock; both decoders run CheckBlockHeader
 * and then InflateBody. That order is required: the header check yields the raw length that sizes
 * the output, and InflateBody reads the header without checking its bounds again. A decoder
 * empties its output first and once more if inflating fails, so no partial data is left behind.
 */
#include "util/compressedstring.h"

#include <zlib.h>

#include <cstring>

#include "systemlib/logger.h"
#include "util/byteorder.h"

namespace {

// These names appear only in log lines, to tell which of the two forms was refused.
constexpr const char* kCompressedStringWhat = "Compressed string";
constexpr const char* kCompressedBufferWhat = "Compressed buffer";

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for the alphabet, -1 for everything else ("=" included).
struct Base64DecodeTable {
    int8_t value[256];
    constexpr Base64DecodeTable() : value() {
        // Everything is marked invalid first, then the 64 characters are entered: 'A' (65) gets 0
        // and '/' (47) gets 63. The second loop stops before the array's terminating zero, which
        // stays invalid.
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr Base64DecodeTable kBase64Decode;

void LogRejected(const char* what, const char* reason) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "%s rejected: %s", what, reason);
}

// Deflates length bytes behind a header into a new block; empty on failure. A text longer than
// the decoders accept is refused here, so nothing is written that could never be read back.
std::vector<uint8_t> PackBlock(const void* bytes, size_t length, int level, const char* what) {
    // This limit also keeps the length within the 32-bit header field it is cast to below.
    if (length > kCompressedBlockMaxRawLength) {
        LogRejected(what, "raw length out of range");
        return {};
    }
    // compressBound gives the worst case, so data that does not shrink still has room. compress2
    // takes packed as the room available and sets it to the size used.
    uLongf packed = compressBound(static_cast<uLong>(length));
    std::vector<uint8_t> block(kCompressedBlockHeaderSize + packed);
    int result = compress2(block.data() + kCompressedBlockHeaderSize, &packed, static_cast<const Bytef*>(bytes),
                           static_cast<uLong>(length), level);
    if (result != Z_OK) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot compress %zu bytes: zlib error %d", length, result);
        return {};
    }
    // The header is filled in last because the packed length is known only after compressing.
    StoreLittle32(block.data() + 0, kCompressedBlockVersion);
    StoreLittle32(block.data() + 4, kCompressedBlockHeaderSize);
    StoreLittle32(block.data() + 8, static_cast<uint32_t>(length));
    StoreLittle32(block.data() + 12, static_cast<uint32_t>(packed));
    // Drops the unused room. Even empty input leaves a header here, so an empty result can only
    // mean failure.
    block.resize(kCompressedBlockHeaderSize + packed);
    return block;
}

// Checks the header of a block of size bytes; on success gives the raw length.
bool CheckBlockHeader(const uint8_t* block, size_t size, const char* what, uint32_t& rawLength) {
    // This must come first: the reads below need all 16 bytes, and the subtraction further down
    // would wrap for a smaller size.
    if (size < kCompressedBlockHeaderSize) {
        LogRejected(what, "shorter than its header");
        return false;
    }
    if (LoadLittle32(block) != kCompressedBlockVersion || LoadLittle32(block + 4) != kCompressedBlockHeaderSize) {
        LogRejected(what, "unknown header");
        return false;
    }
    uint32_t raw = LoadLittle32(block + 8);
    uint32_t packed = LoadLittle32(block + 12);
    // Bytes beyond the packed length are tolerated: a block of 50 bytes may declare up to 34
    // packed bytes, and any after those are not read.
    if (packed > size - kCompressedBlockHeaderSize) {
        LogRejected(what, "truncated");
        return false;
    }
    // The ratio is a 64-bit constant, so the product cannot overflow. 10 packed bytes allow at
    // most 10 * 1032 + 64 = 10384 raw bytes, which bounds what a decoder allocates before
    // inflating.
    if (raw > kCompressedBlockMaxRawLength || raw > packed * kMaxDeflateRatio + 64) {
        LogRejected(what, "raw length out of range");
        return false;
    }
    rawLength = raw;
    return true;
}

// Inflates the body of a checked block into dest (rawLength bytes); the stream must end there
// and use up exactly the packed bytes.
bool InflateBody(const uint8_t* block, uint32_t rawLength, uint8_t* dest, const char* what) {
    uLong packed = LoadLittle32(block + 12);
    uLongf produced = rawLength;
    // Both lengths go in as limits and come back as the amounts produced and consumed, which is
    // why the packed length is read from the header again for the comparison.
    int result = uncompress2(dest, &produced, block + kCompressedBlockHeaderSize, &packed);
    if (result != Z_OK || produced != rawLength || packed != LoadLittle32(block + 12)) {
        LogRejected(what, "the body does not inflate to the raw length");
        return false;
    }
    return true;
}

}  // namespace

std::string Base64Encode(const void* bytes, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    std::string out;
    // Rounds up to whole groups of 4 characters: 3 bytes give 4, 4 bytes give 8. The loops then
    // write through the pointer without growing the text.
    out.resize((length + 2) / 3 * 4);
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form 24 bits, first byte highest, cut into four 6-bit indices: "Man" gives
        // 19, 22, 5, 46, which is "TWFu".
        uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        *o++ = kBase64Alphabet[v >> 18];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = kBase64Alphabet[(v >> 6) & 63];
        *o++ = kBase64Alphabet[v & 63];
    }
    // One or two bytes remain, and the missing ones count as zero bits. "M" alone gives indices 19
    // and 16 and two pads: "TQ==".
    if (size_t rest = length - i) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16 | (rest == 2 ? static_cast<uint32_t>(in[i + 1]) << 8 : 0);
        *o++ = kBase64Alphabet[v >> 18];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    // Finding the stop first means the loops below meet only valid characters; a -1 from the table
    // would spill into the other bits of v.
    size_t count = 0;
    while (count < text.size() && kBase64Decode.value[static_cast<unsigned char>(text[count])] >= 0) ++count;
    std::vector<uint8_t> out;
    out.reserve(count / 4 * 3 + 2);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t v = static_cast<uint32_t>(kBase64Decode.value[in[i]]) << 18 |
                     static_cast<uint32_t>(kBase64Decode.value[in[i + 1]]) << 12 |
                     static_cast<uint32_t>(kBase64Decode.value[in[i + 2]]) << 6 |
                     static_cast<uint32_t>(kBase64Decode.value[in[i + 3]]);
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    size_t rest = count - i;
    // A single leftover character holds only 6 bits, too few for a byte. Two hold 12 bits and give
    // one byte ("TQ" gives 77); the spare low bits are ignored unchecked.
    if (rest >= 2) {
        uint32_t v = static_cast<uint32_t>(kBase64Decode.value[in[i]]) << 18 |
                     static_cast<uint32_t>(kBase64Decode.value[in[i + 1]]) << 12;
        if (rest == 3) v |= static_cast<uint32_t>(kBase64Decode.value[in[i + 2]]) << 6;
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (rest == 3) out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

std::string CompressString(std::string_view text) {
    std::vector<uint8_t> block = PackBlock(text.data(), text.size(), 9, kCompressedStringWhat);
    if (block.empty()) return {};
    return Base64Encode(block.data(), block.size());
}

bool DecompressString(std::string_view text, std::string& out) {
    out.clear();
    // A stray character does not fail here but only shortens the block, which the length checks
    // that follow can then detect.
    std::vector<uint8_t> block = Base64Decode(text);
    uint32_t rawLength = 0;
    if (!CheckBlockHeader(block.data(), block.size(), kCompressedStringWhat, rawLength)) return false;
    out.resize(rawLength);
    if (!InflateBody(block.data(), rawLength, reinterpret_cast<uint8_t*>(out.data()), kCompressedStringWhat)) {
        out.clear();
        return false;
    }
    // The cut happens after the full length is verified: a stored text of "ab", a zero byte and
    // "cd" inflates to 5 bytes and comes back as "ab". The bound covers texts without a zero byte.
    out.resize(strnlen(out.data(), out.size()));
    return true;
}

std::vector<uint8_t> CompressBuffer(const void* bytes, size_t length) {
    return PackBlock(bytes, length, Z_DEFAULT_COMPRESSION, kCompressedBufferWhat);
}

bool DecompressBuffer(const void* block, size_t blockLength, std::vector<uint8_t>& out) {
    out.clear();
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint32_t rawLength = 0;
    // A null block is passed on with size 0, so it is refused as shorter than its header before
    // being read. Unlike the text form, the result keeps its zero bytes.
    if (!CheckBlockHeader(bytes, bytes ? blockLength : 0, kCompressedBufferWhat, rawLength)) return false;
    out.resize(rawLength);
    if (!InflateBody(bytes, rawLength, out.data(), kCompressedBufferWhat)) {
        out.clear();
        return false;
    }
    return true;
}
