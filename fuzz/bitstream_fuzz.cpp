// BitStream reads, as a network message or replica meets them. Input: a count byte, that many
// operation bytes (low 4 bits the read, high 4 bits its argument), one byte whose low 3 bits cut
// the last byte of the stream short, then the stream's bytes.
// Promises: a read that fails leaves the read position where it was; one that succeeds moves it
// by exactly its width; the position never passes the end. A copy of the stream holds the same
// bits.
#include <cstring>
#include <iterator>
#include <vector>

#include "fuzz_input.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

using RakNet::BitSize_t;
using RakNet::BitStream;

namespace {

template <typename T>
bool ReadValue(BitStream& stream) {
    T value{};
    return stream.Read(value);
}

// Reads 0 to 6: the plain values and their widths in bits.
constexpr struct {
    bool (*read)(BitStream&);
    BitSize_t width;
} kPlainReads[] = {
    {ReadValue<bool>, 1},
    {ReadValue<uint8_t>, 8},
    {ReadValue<int16_t>, 16},
    {ReadValue<uint32_t>, 32},
    {ReadValue<int64_t>, 64},
    {ReadValue<float>, 32},
    {ReadValue<RakNet::RakNetGUID>, 64},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::vector<uint8_t> operations = in.TakeBlock();
    const unsigned cut = in.Take<uint8_t>() & 7;
    const size_t bytes = in.Left();
    const BitSize_t bits = bytes == 0 ? 0 : static_cast<BitSize_t>(bytes * 8 - cut);
    BitStream stream = BitStream::ReadOnlyView(in.Rest(), bits);

    unsigned char field[16];
    for (uint8_t op : operations) {
        const unsigned arg = op >> 4;
        const BitSize_t before = stream.GetReadOffset();
        BitSize_t width = 0;
        bool ok = true;
        if ((op & 15) < std::size(kPlainReads)) {
            ok = kPlainReads[op & 15].read(stream);
            FUZZ_CHECK(stream.GetReadOffset() == before + (ok ? kPlainReads[op & 15].width : 0));
            continue;
        }
        switch (op & 15) {
            case 7:  // zero bits need no buffer
                width = arg * 7;
                ok = stream.ReadBits(width == 0 ? nullptr : field, width);
                break;
            case 8: {
                int32_t v;
                const int32_t maximum = (int32_t{1} << (arg * 2)) - 3;
                ok = stream.ReadBitsFromIntegerRange(v, -2, maximum);
                if (ok) FUZZ_CHECK(v >= -2 && v <= maximum);
                width = ok ? stream.GetReadOffset() - before : 0;
                break;
            }
            case 9:
                ok = stream.ReadAlignedBytes(arg == 0 ? nullptr : field, arg);
                width = ok ? stream.GetReadOffset() - before : 0;
                if (ok) FUZZ_CHECK(stream.GetReadOffset() % 8 == 0 || arg == 0);
                break;
            case 10:
                stream.AlignReadToByteBoundary();
                width = stream.GetReadOffset() - before;
                FUZZ_CHECK(width < 8);
                break;
            case 11:
                stream.SetReadOffset(before + arg * 5);
                width = stream.GetReadOffset() - before;
                break;
            case 12: {
                RakNet::RakString text("old");
                ok = text.Deserialize(stream);
                if (!ok) FUZZ_CHECK(text == RakNet::RakString("old"));
                width = stream.GetReadOffset() - before;
                break;
            }
            default:
                stream.ResetReadPointer();
                FUZZ_CHECK(stream.GetReadOffset() == 0);
                continue;
        }
        FUZZ_CHECK(stream.GetReadOffset() == before + (ok ? width : 0));
        FUZZ_CHECK(stream.GetReadOffset() <= stream.GetNumberOfBitsUsed());
    }

    // A writable copy of the view holds the same bits.
    BitStream copy;
    copy.Write(stream);
    FUZZ_CHECK(copy.GetNumberOfBitsUsed() == bits);
    if (bits >= 8) FUZZ_CHECK(std::memcmp(copy.GetData(), in.Rest(), bits / 8) == 0);
    return 0;
}
