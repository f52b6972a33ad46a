/*
 * Writes and reads floats, vectors, colours and arrays of 16-bit words in compact form on a
 * BitStream. Flags ahead of the values say what follows, so a reader must take the fields in
 * exactly the order its writer put them. An absent float leaves the caller's value as it was,
 * while an absent colour or colour parameter is set to its default. Arrays pass through a
 * run-length coder and travel raw when that does not make them shorter. Readers return false as
 * soon as a read fails.
 */
#include "networklib/replication/valueserializers.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "systemlib/memorymanager.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

namespace {

// The arrays travel as little-endian words copied straight from memory.
static_assert(std::endian::native == std::endian::little);

// Magnitudes at or below this (the bit pattern 0x34000000) travel as an exact zero.
constexpr float kNonZeroThreshold = 1.1920929e-7f;

// Writer and reader both rely on these: a value equal to its default is sent as a single false
// flag, and the reader puts the default back. Changing one changes what the stream means.
constexpr PackedColour kDefaultAdd = PackedColour::FromUInt32(0x00000000u);
constexpr PackedColour kDefaultMult = PackedColour::FromUInt32(0xFFFFFFFFu);
constexpr uint16_t kDefaultHue = 0, kDefaultSaturation = 255, kDefaultBrightness = 255;

// Scratch words: on the stack up to the common 1024, from the engine allocator beyond.
class Scratch {
public:
    explicit Scratch(uint32_t words)
        : mWords(words > kInline ? static_cast<uint16_t*>(MemAlloc(words * 2u)) : mInline) {}
    ~Scratch() {
        // Only a block from MemAlloc is freed; mWords pointing at mInline marks the stack case.
        if (mWords != mInline) MemFree(mWords);
    }
    // A copy would hold the same mWords, and so free the block twice or point into another
    // object's mInline.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint16_t* data() { return mWords; }

private:
    static constexpr uint32_t kInline = 1024;
    uint16_t mInline[kInline];
    uint16_t* mWords;
};

bool ReadFloat(BitStream& in, float& value) { return in.Read(value); }

// Reads what SerializeOptionalNonZeroFloat writes. The first flag false leaves the value alone;
// the second one false sets it to zero without a float in the stream.
bool ReadOptionalNonZeroFloat(BitStream& in, float& value) {
    bool present = false;
    if (!in.Read(present)) return false;
    if (!present) return true;
    bool nonZero = false;
    if (!in.Read(nonZero)) return false;
    if (!nonZero) {
        value = 0.0f;
        return true;
    }
    return ReadFloat(in, value);
}

// Unlike the optional floats, an absent value overwrites the caller's variable with the default.
bool ReadOptionalU16(BitStream& in, uint16_t& value, uint16_t absent) {
    bool present = false;
    if (!in.Read(present)) return false;
    if (!present) {
        value = absent;
        return true;
    }
    return in.Read(value);
}

void WriteOptionalU16(BitStream& out, uint16_t value, uint16_t absent) {
    out.Write(value != absent);
    if (value != absent) out.Write(value);
}

bool ReadOptionalColour(BitStream& in, PackedColour& colour, PackedColour absent) {
    bool present = false;
    if (!in.Read(present)) return false;
    if (!present) {
        colour = absent;
        return true;
    }
    return DeserializeColour(in, colour);
}

}  // namespace

void SerializeOptionalFloat(BitStream& out, float value, bool present) {
    out.Write(present);
    if (present) out.Write(value);
}

// Absent counts as success and keeps the old value, so the caller passes in the value it currently
// holds.
bool DeserializeOptionalFloat(BitStream& in, float& value) {
    bool present = false;
    if (!in.Read(present)) return false;
    return !present || ReadFloat(in, value);
}

void SerializeOptionalNonZeroFloat(BitStream& out, float value, bool present) {
    out.Write(present);
    if (!present) return;
    // A value of 1e-8 arrives as 0. A NaN compares false here and so arrives as 0 too.
    const bool nonZero = std::fabs(value) > kNonZeroThreshold;
    out.Write(nonZero);
    if (nonZero) out.Write(value);
}

void SerializeOptionalFloat3(BitStream& out, const Vector3& v, bool presentX, bool presentY, bool presentZ) {
    SerializeOptionalFloat(out, v.x, presentX);
    SerializeOptionalFloat(out, v.y, presentY);
    SerializeOptionalFloat(out, v.z, presentZ);
}

// The components are read in place one after another: if y fails, x may already hold its new
// value.
bool DeserializeOptionalFloat3(BitStream& in, Vector3& v) {
    return DeserializeOptionalFloat(in, v.x) && DeserializeOptionalFloat(in, v.y) && DeserializeOptionalFloat(in, v.z);
}

// Only y takes the form with the extra non-zero flag, so this layout differs from that of
// SerializeOptionalFloat3 and must be read by DeserializeOptionalVector3.
void SerializeOptionalVector3(BitStream& out, const Vector3& v, bool presentX, bool presentY, bool presentZ) {
    SerializeOptionalFloat(out, v.x, presentX);
    SerializeOptionalNonZeroFloat(out, v.y, presentY);
    SerializeOptionalFloat(out, v.z, presentZ);
}

bool DeserializeOptionalVector3(BitStream& in, Vector3& v) {
    return DeserializeOptionalFloat(in, v.x) && ReadOptionalNonZeroFloat(in, v.y) && DeserializeOptionalFloat(in, v.z);
}

void SerializeOptionalTuple(BitStream& out, const Vector3& v, bool presentX, bool presentY, bool presentZ) {
    // One changed component is enough to send all three as one float: (2, 2, 2) costs a flag and a
    // single value.
    if ((presentX || presentY || presentZ) && v.x == v.y && v.y == v.z) {
        out.Write(true);
        out.Write(v.x);
        return;
    }
    out.Write(false);
    // With (1, 5, 1) and only z marked present, the stream gets false, true, 1, true and then
    // false for the absent y. x goes along unmarked, since z is read back from it.
    if (v.x == v.z && (presentX || presentZ)) {
        out.Write(true);
        out.Write(v.x);
        out.Write(true);  // z equals x
        SerializeOptionalFloat(out, v.y, presentY);
        return;
    }
    SerializeOptionalFloat(out, v.x, presentX);
    // Needed whenever x was sent, because the reader expects the z-equals-x flag right after the x
    // value. Without x there is no such flag.
    if (presentX) out.Write(false);  // z is sent on its own
    SerializeOptionalFloat(out, v.y, presentY);
    SerializeOptionalFloat(out, v.z, presentZ);
}

bool DeserializeOptionalTuple(BitStream& in, Vector3& v) {
    bool uniform = false;
    if (!in.Read(uniform)) return false;
    if (uniform) {
        if (!ReadFloat(in, v.x)) return false;
        v.y = v.z = v.x;
        return true;
    }
    // This flag serves both non-uniform layouts: x shared with z, or x on its own. The flag after
    // the value tells them apart.
    bool presentX = false;
    if (!in.Read(presentX)) return false;
    if (presentX) {
        bool zEqualsX = false;
        if (!ReadFloat(in, v.x) || !in.Read(zEqualsX)) return false;
        if (zEqualsX) {
            v.z = v.x;
            return DeserializeOptionalFloat(in, v.y);
        }
    }
    return DeserializeOptionalFloat(in, v.y) && DeserializeOptionalFloat(in, v.z);
}

// Equal halves are sent once, even if only one is marked present. Otherwise the second flag is
// written only after a first value, as DeserializeFloatPair expects.
void SerializeFloatPair(BitStream& out, const Vector2& pair, bool presentFirst, bool presentSecond) {
    if ((presentFirst || presentSecond) && pair.x == pair.y) {
        out.Write(true);
        out.Write(pair.x);
        out.Write(true);  // the second equals the first
        return;
    }
    SerializeOptionalFloat(out, pair.x, presentFirst);
    if (presentFirst) out.Write(false);
    SerializeOptionalFloat(out, pair.y, presentSecond);
}

bool DeserializeFloatPair(BitStream& in, Vector2& pair) {
    bool presentFirst = false;
    if (!in.Read(presentFirst)) return false;
    if (presentFirst) {
        bool equal = false;
        if (!ReadFloat(in, pair.x) || !in.Read(equal)) return false;
        if (equal) {
            pair.y = pair.x;
            return true;
        }
    }
    return DeserializeOptionalFloat(in, pair.y);
}

void SerializeColour(BitStream& out, PackedColour colour) {
    // A grey needs only one level and the alpha in place of the full 32-bit value, at the cost of
    // this one flag.
    const bool grey = colour.r == colour.g && colour.g == colour.b;
    out.Write(grey);
    if (grey) {
        out.Write(colour.r);
        out.Write(colour.a);
    } else {
        out.Write(colour.ToUInt32());
    }
}

bool DeserializeColour(BitStream& in, PackedColour& colour) {
    bool grey = false;
    if (!in.Read(grey)) return false;
    if (grey) {
        uint8_t level = 0, alpha = 0;
        if (!in.Read(level) || !in.Read(alpha)) return false;
        colour.r = colour.g = colour.b = level;
        colour.a = alpha;
        return true;
    }
    uint32_t value = 0;
    if (!in.Read(value)) return false;
    colour = PackedColour::FromUInt32(value);
    return true;
}

// The order is add colour, multiply colour, hue, saturation, brightness; DeserializeColourParams
// reads the same sequence.
void SerializeColourParams(BitStream& out, const ColourParams& params) {
    for (const auto& [colour, absent] :
         {std::pair{params.GetAddColour(), kDefaultAdd}, std::pair{params.GetMultColour(), kDefaultMult}}) {
        out.Write(colour != absent);
        if (colour != absent) SerializeColour(out, colour);
    }
    WriteOptionalU16(out, params.GetHue(), kDefaultHue);
    WriteOptionalU16(out, params.GetSaturation(), kDefaultSaturation);
    WriteOptionalU16(out, params.GetBrightness(), kDefaultBrightness);
}

// The colours are stored as they are read, so after a failure params may hold new ones. Hue,
// saturation and brightness are set only once all three have been read.
bool DeserializeColourParams(BitStream& in, ColourParams& params) {
    PackedColour colour;
    if (!ReadOptionalColour(in, colour, kDefaultAdd)) return false;
    params.SetAddColour(colour);
    if (!ReadOptionalColour(in, colour, kDefaultMult)) return false;
    params.SetMultColour(colour);
    uint16_t hue = 0, saturation = 0, brightness = 0;
    if (!DeserializeHueSaturationBrightness(in, hue, saturation, brightness)) return false;
    params.SetHue(hue);
    params.SetSaturation(saturation);
    params.SetBrightness(brightness);
    return true;
}

bool DeserializeHueSaturationBrightness(BitStream& in, uint16_t& hue, uint16_t& saturation, uint16_t& brightness) {
    return ReadOptionalU16(in, hue, kDefaultHue) && ReadOptionalU16(in, saturation, kDefaultSaturation) &&
           ReadOptionalU16(in, brightness, kDefaultBrightness);
}

// Encodes into records that start with a header word: 1 to 128 is a run, followed by the one value
// to repeat; 129 to 256 is followed by header - 128 literal words. So 7 7 7 7 1 2 becomes 4 7 130
// 1 2. The result is the number of words written, or kRunsDoNotFit once the records would need
// more than count words.
uint32_t CompressU16Runs(const uint16_t* source, uint16_t* destination, uint32_t count) {
    // Holds the longest run of 128 and the one word read beyond it.
    uint16_t buffer[129];
    uint32_t buffered = 0, written = 0, next = 0;
    bool repeating = false;
    const auto literal = [&](uint32_t n) {
        if (written + 1 + n > count) return false;
        destination[written++] = static_cast<uint16_t>(128 + n);
        std::memcpy(destination + written, buffer, n * 2u);
        written += n;
        return true;
    };
    const auto repeat = [&](uint32_t n) {
        if (written + 2 > count) return false;
        destination[written++] = static_cast<uint16_t>(n);
        destination[written++] = buffer[0];
        return true;
    };
    while (next < count) {
        buffer[buffered++] = source[next++];
        while (buffered < 2 && next < count) buffer[buffered++] = source[next++];
        // The size check covers a last word left alone in the buffer, which has nothing to be
        // compared with.
        const bool lastTwoEqual = buffered >= 2 && buffer[buffered - 1] == buffer[buffered - 2];
        if (!repeating) {
            if (lastTwoEqual) {
                repeating = true;
                if (buffered > 2) {
                    // The equal pair belongs to the new run, so only the words before it go out as
                    // literals. With 5 9 3 3 buffered, 130 5 9 is written and 3 3 stays as the
                    // start of the run.
                    if (!literal(buffered - 2)) return kRunsDoNotFit;
                    buffer[0] = buffer[1] = buffer[buffered - 1];
                    buffered = 2;
                }
            } else if (buffered == 128) {
                if (!literal(128)) return kRunsDoNotFit;
                buffered = 0;
            }
        } else if (!lastTwoEqual) {
            // The newest word ended the run and is not part of it; it becomes the first word of
            // the next record.
            if (!repeat(buffered - 1)) return kRunsDoNotFit;
            buffer[0] = buffer[buffered - 1];
            buffered = 1;
            repeating = false;
        } else if (buffered == 129) {
            if (!repeat(128)) return kRunsDoNotFit;
            // repeating stays true with one word held: if the next one differs, that word goes out
            // as a run of 1.
            buffered = 1;  // the 129th, equal to buffer[0]
        }
    }
    // Whatever is still buffered at the end of the input forms the last record.
    if (repeating) {
        if (!repeat(buffered)) return kRunsDoNotFit;
    } else if (buffered > 0 && !literal(buffered)) {
        return kRunsDoNotFit;
    }
    return written;
}

// Both counts are checked before a record is copied, so a header that claims more than the source
// holds or the destination can take ends in kRunsDoNotFit. The result may be below count when the
// records end early; the caller has to compare it.
uint32_t DecompressU16Runs(const uint16_t* source, uint16_t* destination, uint32_t count, uint32_t sourceWords) {
    uint32_t read = 0, produced = 0;
    while (read < sourceWords) {
        const uint32_t header = source[read++];
        if (header <= 128) {
            if (read >= sourceWords || produced + header > count) return kRunsDoNotFit;
            const uint16_t value = source[read++];
            for (uint32_t i = 0; i < header; ++i) destination[produced++] = value;
        } else {
            const uint32_t n = header - 128;
            if (read + n > sourceWords || produced + n > count) return kRunsDoNotFit;
            std::memcpy(destination + produced, source + read, n * 2u);
            read += n;
            produced += n;
        }
    }
    return produced;
}

void SerializeCompressedU16Array(BitStream& out, const uint16_t* values, uint32_t count) {
    Scratch scratch(count);
    const uint32_t words = count ? CompressU16Runs(values, scratch.data(), count) : kRunsDoNotFit;
    // An encoding as long as the input gains nothing, so it must be strictly shorter. That also
    // keeps words within the range 0 to count - 1 used for its length.
    const bool compressed = words != 0 && words != kRunsDoNotFit && words < count;
    out.Write(compressed);
    if (compressed) {
        // The range decides how many bits the length takes, so the reader must be given the same
        // count.
        out.WriteBitsFromIntegerRange<uint32_t>(words, 0, count - 1);
        out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(scratch.data()), words * 2u);
    } else {
        out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(values), count * 2u);
    }
}

bool DeserializeCompressedU16Array(BitStream& in, uint16_t* values, uint32_t count) {
    bool compressed = false;
    // Refusing a count of zero also keeps count - 1 below from wrapping round.
    if (!in.Read(compressed) || count == 0) return false;
    // Decoding goes to scratch first, so the caller's values stay untouched unless the whole array
    // was read.
    Scratch decoded(count);
    if (!compressed) {
        if (!in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(decoded.data()), count * 2u)) return false;
    } else {
        uint32_t words = 0;
        if (!in.ReadBitsFromIntegerRange<uint32_t>(words, 0, count - 1) || words == 0) return false;
        Scratch records(words);
        if (!in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(records.data()), words * 2u)) return false;
        // Fewer words than count would leave the rest of decoded unset, so only an exact match is
        // accepted.
        if (DecompressU16Runs(records.data(), decoded.data(), count, words) != count) return false;
    }
    std::memcpy(values, decoded.data(), count * 2u);
    return true;
}
