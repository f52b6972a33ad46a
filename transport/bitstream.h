#pragma once
// The wire buffer of every network message and replica: a string of bits written and read in
// order.
//
// Bit order: bits fill each byte from its most significant bit down, so the first bit written is
// bit 7 of byte 0. Every form below is defined by the bits it appends:
// - a bool is one bit (1 for true);
// - a right-aligned field of n bits (WriteBits) takes whole bytes in order and, when n is not a
//   multiple of 8, the low n % 8 bits of the last byte; the bits of each byte go most significant
//   first;
// - integers of 8, 16, 32 and 64 bits and 32-bit IEEE floats are in network byte order (most
//   significant byte first), at any bit position, without alignment;
// - a ranged integer over minimum..maximum (WriteBitsFromIntegerRange) is value - minimum in as
//   many bits as maximum - minimum needs, taken from the little-endian bytes of that number: low
//   byte first, the last byte giving only its low bits;
// - aligned bytes first pad with zero bits up to the next byte boundary.
//
// Reads take the same forms back. A read that finds too few bits left fails, returns false and
// leaves both the output and the read position as they were; a read never looks past the bits
// written. The read position never passes the end.
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "transport/raknettypes.h"

namespace RakNet {

class BitStream {
public:
    BitStream();
    ~BitStream();
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // A read-only stream of exactly bitCount bits of a borrowed buffer, which must hold at least
    // ceil(bitCount / 8) bytes and outlive the view. Nothing is copied; writing to a view is
    // refused with an assertion report.
    static BitStream ReadOnlyView(const unsigned char* data, BitSize_t bitCount) { return BitStream(data, bitCount); }
    bool IsReadOnly() const { return mReadOnly; }

    // Empties the stream and rewinds reading; the storage stays for reuse. A view lets go of its
    // borrowed buffer and becomes an ordinary empty stream.
    void Reset();
    void ResetReadPointer() { mReadOffset = 0; }

    // --- Writing ---
    void Write(bool value) { WriteMsbFirst(value ? 1u : 0u, 1); }
    template <std::integral T>
    void Write(T value) {
        WriteMsbFirst(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T) * 8);
    }
    void Write(float value);
    void Write(const RakNetGUID& guid) { Write(guid.g); }
    // Appends every bit written to the other stream (its read position plays no part).
    void Write(const BitStream& other);
    // Appends bitCount bits of the source from its read position and moves that position past
    // them. False, with nothing copied, when the source has fewer unread bits.
    bool Write(BitStream& source, BitSize_t bitCount);

    // A right-aligned field of bitCount bits from data (see the top of this file).
    void WriteBits(const unsigned char* data, BitSize_t bitCount);

    // value - minimum in the bits that maximum - minimum needs (none when they are equal). A value
    // outside the range is reported as an assertion and its low bits are written.
    template <std::integral T>
    void WriteBitsFromIntegerRange(T value, T minimum, T maximum) {
        const uint64_t range = Offset(maximum, minimum);
        const uint64_t offset = Offset(value, minimum);
        WriteRanged(offset, range);
    }

    // Zero bits up to the next byte boundary, then the bytes as they are.
    void WriteAlignedBytes(const unsigned char* data, BitSize_t byteCount);
    void AlignWriteToByteBoundary();

    // The write position is the number of bits in the stream. Setting it lower cuts the stream
    // back; setting it higher again restores bits written before (bits never written read as 0),
    // which lets a writer fill in a length field after the data it counts.
    BitSize_t GetWriteOffset() const { return mBitsUsed; }
    void SetWriteOffset(BitSize_t offset);
    BitSize_t GetNumberOfBitsUsed() const { return mBitsUsed; }
    BitSize_t GetNumberOfBytesUsed() const { return BitsToBytes(mBitsUsed); }
    // The first GetNumberOfBytesUsed() bytes hold the stream; bits of the last byte past the end
    // carry no meaning.
    const unsigned char* GetData() const { return mData; }

    // --- Reading ---
    bool Read(bool& value);
    template <std::integral T>
    bool Read(T& value) {
        uint64_t bits = 0;
        if (!ReadMsbFirst(bits, sizeof(T) * 8)) return false;
        value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
        return true;
    }
    bool Read(float& value);
    // Only the value travels: the system index reads as unassigned.
    bool Read(RakNetGUID& guid);

    // The field WriteBits wrote: whole bytes, then the last bitCount % 8 bits into the low bits of
    // the last byte (its high bits cleared).
    bool ReadBits(unsigned char* out, BitSize_t bitCount);

    // Also fails (consuming nothing) when the bits hold a number beyond the range.
    template <std::integral T>
    bool ReadBitsFromIntegerRange(T& value, T minimum, T maximum) {
        uint64_t offset = 0;
        if (!ReadRanged(offset, Offset(maximum, minimum))) return false;
        value = static_cast<T>(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(minimum)) + offset);
        return true;
    }

    // Moves to the next byte boundary, then reads the bytes.
    bool ReadAlignedBytes(unsigned char* out, BitSize_t byteCount);
    // Moves to the next byte boundary (or to the end when that comes first).
    void AlignReadToByteBoundary();

    BitSize_t GetReadOffset() const { return mReadOffset; }
    // Positions beyond the end go to the end.
    void SetReadOffset(BitSize_t offset) { mReadOffset = offset < mBitsUsed ? offset : mBitsUsed; }
    BitSize_t GetNumberOfUnreadBits() const { return mBitsUsed - mReadOffset; }

    static constexpr BitSize_t BitsToBytes(BitSize_t bits) { return (bits + 7) >> 3; }
    static constexpr BitSize_t BytesToBits(BitSize_t bytes) { return bytes << 3; }

private:
    static constexpr BitSize_t kInlineBytes = 256;
    // The largest stream: byte counts and bit counts both stay within 32 bits.
    static constexpr uint64_t kMaxBits = uint64_t{UINT32_MAX} - 7;

    BitStream(const unsigned char* borrowed, BitSize_t bitCount);

    template <std::integral T>
    static uint64_t Offset(T value, T minimum) {
        using U = std::make_unsigned_t<T>;
        return static_cast<uint64_t>(static_cast<U>(static_cast<U>(value) - static_cast<U>(minimum)));
    }

    // The low `count` bits of value (count 1 to 64), most significant first.
    void WriteMsbFirst(uint64_t value, unsigned count);
    bool ReadMsbFirst(uint64_t& value, unsigned count);
    void WriteRanged(uint64_t offset, uint64_t range);
    bool ReadRanged(uint64_t& offset, uint64_t range);
    // Room for `bits` more bits past the write position; false (and an assertion report) for a
    // view or a stream that would outgrow kMaxBits.
    bool Reserve(uint64_t bits);
    bool CheckWritable();

    unsigned char* mData;
    BitSize_t mBitsUsed = 0;
    // Bits ever written since the last Reset: everything past it is zero in the buffer.
    BitSize_t mHighWater = 0;
    BitSize_t mReadOffset = 0;
    BitSize_t mCapacityBytes = kInlineBytes;
    bool mOwnsHeap = false;
    bool mReadOnly = false;
    unsigned char mInline[kInlineBytes];
};

}  // namespace RakNet
