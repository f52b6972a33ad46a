// The memory readers of texture data, control bindings (BinaryReader) and animation, effect and
// manifest files (BufferReader). Input: a count byte, that many operation bytes (low 4 bits the
// read, high 4 bits its argument), then the data both readers read.
// Promises: a read that does not fit moves nothing (vectors and texts included) and fails the
// reader; one that fits moves by exactly its size.
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mathlib/vector.h"
#include "util/binarystream.h"
#include "util/reader.h"

namespace {

// Replays one list of operation bytes against the same data through two readers in turn, each with
// its own position. After an operation the harness compares the reader's position with the width
// it worked out itself and checks that it stays within the data. The two runs decode an operation
// byte differently: 0x25 is a one-byte ReadInt8 for BinaryReader but a four-byte read for
// BufferReader.
template <typename T, BinaryReader& (BinaryReader::*Read)(T&)>
void ReadValue(BinaryReader& reader) {
    T value{};
    (reader.*Read)(value);
}

// Reads 0 to 6: the plain values and their widths in bytes.
constexpr struct {
    void (*read)(BinaryReader&);
    // The low 4 bits of an operation index this table, so its order decides which byte picks which
    // read. An eighth entry would take number 7, which the switch in RunBinaryReader already uses:
    // both reads would run, while the width would cover only the second.
    uint32_t width;
} kPlainReads[] = {
    {ReadValue<double, &BinaryReader::ReadDouble>, 8},   {ReadValue<float, &BinaryReader::ReadFloat>, 4},
    {ReadValue<uint64_t, &BinaryReader::ReadUInt64>, 8}, {ReadValue<int32_t, &BinaryReader::ReadInt32>, 4},
    {ReadValue<uint16_t, &BinaryReader::ReadUInt16>, 2}, {ReadValue<int8_t, &BinaryReader::ReadInt8>, 1},
    {ReadValue<bool, &BinaryReader::ReadBool>, 1},
};

void RunBinaryReader(const std::vector<uint8_t>& operations, const uint8_t* data, uint32_t length) {
    BinaryReader reader(static_cast<int32_t>(length), data);
    uint8_t bytes[16];
    for (uint8_t op : operations) {
        const uint32_t before = reader.GetPosition();
        // Failure has to last: once set, later reads must still report it and move nothing. The
        // zero checks on vectors below therefore apply only to the read that fails first.
        const bool failedBefore = reader.Failed();
        uint32_t width = 0;
        if ((op & 15) < std::size(kPlainReads)) {
            kPlainReads[op & 15].read(reader);
            width = kPlainReads[op & 15].width;
        }
        switch (op & 15) {
            case 7: {
                std::string v = "old";
                reader.ReadString(v);
                // A 4-byte length comes before the characters, so reading "abc" moves 7 bytes.
                width = reader.Failed() ? 0 : 4 + static_cast<uint32_t>(v.size());
                if (reader.Failed()) FUZZ_CHECK(v.empty());
                break;
            }
            case 8: {
                Vector4 v(9, 9, 9, 9);
                reader.ReadVector4(v);
                width = 16;
                if (reader.Failed() && !failedBefore) FUZZ_CHECK(v == Vector4(0, 0, 0, 0));
                break;
            }
            case 9: {
                Vector3 v(9, 9, 9);
                reader.ReadVector3(v);
                width = 12;
                if (reader.Failed() && !failedBefore) FUZZ_CHECK(v == Vector3(0, 0, 0));
                break;
            }
            case 10: {
                Vector2 v(9, 9);
                reader.ReadVector2(v);
                width = 8;
                if (reader.Failed() && !failedBefore) FUZZ_CHECK(v == Vector2(0, 0));
                break;
            }
            case 11:
            case 12:
            case 13:
            case 14:
            case 15:
                // The argument is at most 15, which keeps the read inside the 16-byte buffer; 0x5B
                // asks for 5 bytes.
                reader.ReadBytes(op >> 4, bytes);
                width = op >> 4;
                break;
            default:  // a plain value, read above
                break;
        }
        FUZZ_CHECK(reader.GetPosition() == before + (reader.Failed() ? 0 : width));
        FUZZ_CHECK(reader.GetPosition() <= length);
        if (failedBefore) FUZZ_CHECK(reader.Failed());
    }
}

// Judges each call by its own result: unlike the BinaryReader run, it does not require an earlier
// failure to persist.
void RunBufferReader(const std::vector<uint8_t>& operations, const uint8_t* data, uint32_t length) {
    BufferReader reader(data, length);
    uint8_t bytes[16];
    for (uint8_t op : operations) {
        const uint32_t before = reader.mReadHead;
        bool ok;
        uint32_t width;
        switch (op % 4) {
            case 0: {
                std::string text = "old";
                ok = reader.ReadString(text);
                width = 4 + static_cast<uint32_t>(text.size());
                if (!ok) FUZZ_CHECK(text.empty());
                break;
            }
            case 1: {
                uint32_t v;
                ok = reader.Read(v);
                width = 4;
                break;
            }
            case 2:
                width = op >> 4;
                ok = reader.ReadBytes(bytes, width);
                break;
            default:
                // Skips may be longer than the local buffer, since they copy nothing into it: 0xFF
                // gives 63 * 3 = 189 bytes.
                width = (op >> 2) * 3;
                ok = reader.Skip(width);
                break;
        }
        FUZZ_CHECK(reader.mReadHead == before + (ok ? width : 0));
        FUZZ_CHECK(reader.mReadHead <= length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::vector<uint8_t> operations = in.TakeBlock();
    // BinaryReader takes a signed 32-bit length, so longer data is dropped before the casts could
    // change its size.
    if (in.Left() > INT32_MAX) return 0;
    const auto length = static_cast<uint32_t>(in.Left());
    RunBinaryReader(operations, in.Rest(), length);
    RunBufferReader(operations, in.Rest(), length);
    return 0;
}
