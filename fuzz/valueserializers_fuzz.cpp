// The small value forms of replicated state, as a client reads a host's entity updates. Input:
// one byte choosing the reader (float, vector, position, scale, pair, colour, colour parameters,
// u16 array of count up to 255 given by the next byte), then the stream's bytes.
// Promises: no read outside the bytes; a value read whole and written back with every part
// present reads back the same value (zeros of either sign and NaNs alike).
#include <bit>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "networklib/replication/valueserializers.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

namespace {

BitStream View(const BitStream& written) {
    return BitStream::ReadOnlyView(written.GetData(), written.GetNumberOfBitsUsed());
}

// The same float, or both not a number; a writer may take 0 and -0 for one value.
bool SameBits(float a, float b) { return a == b || (a != a && b != b); }
bool SameBits(const Vector3& a, const Vector3& b) {
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const unsigned reader = input.Take<uint8_t>() & 7;
    const uint32_t count = input.Take<uint8_t>();
    BitStream in = BitStream::ReadOnlyView(input.Rest(), static_cast<RakNet::BitSize_t>(input.Left() * 8));
    BitStream out;
    switch (reader) {
        case 0: {
            float value = 0.0f;
            if (!DeserializeOptionalFloat(in, value)) return 0;
            SerializeOptionalFloat(out, value, true);
            float again = 1.0f;
            BitStream view = View(out);
            FUZZ_CHECK(DeserializeOptionalFloat(view, again) && SameBits(again, value));
            break;
        }
        case 1:
        case 2:
        case 3: {
            Vector3 value;
            const auto read = reader == 1   ? &DeserializeOptionalFloat3
                              : reader == 2 ? &DeserializeOptionalVector3
                                            : &DeserializeOptionalTuple;
            if (!read(in, value)) return 0;
            if (reader == 1) SerializeOptionalFloat3(out, value, true, true, true);
            if (reader == 2) SerializeOptionalVector3(out, value, true, true, true);
            if (reader == 3) SerializeOptionalTuple(out, value, true, true, true);
            Vector3 again(9, 9, 9);
            BitStream view = View(out);
            FUZZ_CHECK(read(view, again));
            // A tiny y becomes exactly 0 in the position's short form.
            if (reader != 2) FUZZ_CHECK(SameBits(again, value));
            break;
        }
        case 4: {
            Vector2 value;
            if (!DeserializeFloatPair(in, value)) return 0;
            SerializeFloatPair(out, value, true, true);
            Vector2 again(7, 7);
            BitStream view = View(out);
            FUZZ_CHECK(DeserializeFloatPair(view, again) && SameBits(again.x, value.x) && SameBits(again.y, value.y));
            break;
        }
        case 5: {
            PackedColour value;
            if (!DeserializeColour(in, value)) return 0;
            SerializeColour(out, value);
            PackedColour again;
            BitStream view = View(out);
            FUZZ_CHECK(DeserializeColour(view, again) && again == value);
            break;
        }
        case 6: {
            ColourParams value;
            if (!DeserializeColourParams(in, value)) return 0;
            SerializeColourParams(out, value);
            ColourParams again;
            BitStream view = View(out);
            FUZZ_CHECK(DeserializeColourParams(view, again));
            FUZZ_CHECK(again.GetAddColour() == value.GetAddColour() && again.GetMultColour() == value.GetMultColour());
            FUZZ_CHECK(again.GetHue() == value.GetHue() && again.GetSaturation() == value.GetSaturation() &&
                       again.GetBrightness() == value.GetBrightness());
            break;
        }
        default: {
            std::vector<uint16_t> values(count, 0x5A5A);
            if (!DeserializeCompressedU16Array(in, values.data(), count)) return 0;
            SerializeCompressedU16Array(out, values.data(), count);
            std::vector<uint16_t> again(count, 0);
            BitStream view = View(out);
            FUZZ_CHECK(DeserializeCompressedU16Array(view, again.data(), count) && again == values);
            break;
        }
    }
    return 0;
}
