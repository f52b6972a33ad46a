/*
 * Packs values bit by bit into a growing buffer and reads them back in the order they were
 * written. Writes append at mBitsUsed once Reserve has made room; reads take from mReadOffset once
 * enough unread bits are known to be there, and a refused read leaves that offset where it was.
 * mHighWater is the end of what has been written since the last Reset and can lie past mBitsUsed
 * after SetWriteOffset went back. The buffer is the inline array, an owned heap block or borrowed
 * memory, the last read-only until Reset. The stream records no types or lengths, so reads must
 * mirror the writes.
 */
#include "transport/bitstream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"

namespace RakNet {
namespace {

// The `count` bits (1 to 64) of data starting at bit `pos`, most significant first: the bits
// of a first byte entered part-way, then whole bytes, then the head of a last byte.
uint64_t LoadBits(const unsigned char* data, uint64_t pos, unsigned count) {
    // No bounds are checked here: callers make sure that pos + count lies within the data. For the
    // byte 10110100, pos 2 and count 3, room is 6 and take 3; the shift by 3 leaves 10110 and the
    // mask 110, which is 6.
    const unsigned char* at = data + (pos >> 3);
    uint64_t value = 0;
    if (const unsigned offset = static_cast<unsigned>(pos & 7)) {
        const unsigned room = 8 - offset;
        const unsigned take = count < room ? count : room;
        value = (*at++ >> (room - take)) & ((1u << take) - 1);
        count -= take;
    }
    for (; count >= 8; count -= 8) value = value << 8 | *at++;
    if (count > 0) value = value << count | (*at >> (8 - count));
    return value;
}

}  // namespace

BitStream::BitStream() : mData(mInline) {}

BitStream::BitStream(const unsigned char* borrowed, BitSize_t bitCount)
    : mData(const_cast<unsigned char*>(borrowed)),
      mBitsUsed(bitCount),
      mHighWater(bitCount),
      mCapacityBytes(BitsToBytes(bitCount)),
      mReadOnly(true) {
    ORVU_ASSERT(borrowed != nullptr || bitCount == 0);
    // A null pointer gives an empty stream that is still read-only; mData points at the inline
    // array so that it is never null.
    if (!borrowed) {
        mData = mInline;
        mBitsUsed = mHighWater = mCapacityBytes = 0;
    }
}

BitStream::~BitStream() {
    if (mOwnsHeap) MemFree(mData);
}

// An owned heap block is kept with its capacity, so a stream used again need not allocate again.
// Only borrowed memory is let go of, and the stream becomes writable on its inline array.
void BitStream::Reset() {
    if (mReadOnly) {
        mReadOnly = false;
        mData = mInline;
        mCapacityBytes = kInlineBytes;
    }
    mBitsUsed = 0;
    mHighWater = 0;
    mReadOffset = 0;
}

bool BitStream::CheckWritable() {
    ORVU_ASSERT(!mReadOnly);
    return !mReadOnly;
}

bool BitStream::Reserve(uint64_t bits) {
    if (!CheckWritable()) return false;
    // Summed in 64 bits, so that the total is held against kMaxBits before it is narrowed to
    // BitSize_t.
    const uint64_t needed = uint64_t{mBitsUsed} + bits;
    ORVU_ASSERT(needed <= kMaxBits);
    if (needed > kMaxBits) return false;
    const uint64_t neededBytes = (needed + 7) >> 3;
    if (neededBytes <= mCapacityBytes) return true;
    // At least doubling keeps many small writes from copying the buffer each time: from 256 bytes,
    // a need of 257 gives 512, a need of 1000 gives 1000.
    const uint64_t grown = std::max<uint64_t>(neededBytes, uint64_t{mCapacityBytes} * 2);
    const BitSize_t capacity = static_cast<BitSize_t>(std::min<uint64_t>(grown, (kMaxBits + 7) >> 3));
    auto* fresh = static_cast<unsigned char*>(MemAlloc(capacity));
    // Copied up to the high-water mark, not just mBitsUsed: the bits past a write offset that was
    // moved back must survive the move.
    std::memcpy(fresh, mData, BitsToBytes(mHighWater));
    if (mOwnsHeap) MemFree(mData);
    mData = fresh;
    mCapacityBytes = capacity;
    mOwnsHeap = true;
    return true;
}

// Writes the low `count` bits of value, at most 64; bits above them are masked or cast away. Seven
// bits at offset 3 go as five into the current byte and two into the top of the next.
void BitStream::WriteMsbFirst(uint64_t value, unsigned count) {
    if (!Reserve(count)) return;
    const uint64_t pos = mBitsUsed;
    unsigned char* at = mData + (pos >> 3);
    unsigned left = count;
    // A byte entered part-way keeps the bits around those written; so does a last byte below the
    // high-water mark. The whole bytes between are simply overwritten, and a byte never written
    // before gets 0 in the bits after the last written.
    if (const unsigned offset = static_cast<unsigned>(pos & 7); offset != 0 && left > 0) {
        const unsigned room = 8 - offset;
        const unsigned take = left < room ? left : room;
        const unsigned shift = room - take;
        const unsigned mask = ((1u << take) - 1) << shift;
        const unsigned bits = static_cast<unsigned>((value >> (left - take)) & ((1u << take) - 1)) << shift;
        *at = static_cast<unsigned char>((*at & ~mask) | bits);
        ++at;
        left -= take;
    }
    for (; left >= 8; left -= 8) *at++ = static_cast<unsigned char>(value >> (left - 8));
    if (left > 0) {
        const unsigned shift = 8 - left;
        const unsigned bits = static_cast<unsigned>(value & ((1u << left) - 1)) << shift;
        // The left side is the bit where this last byte begins: at or past the mark, nothing in
        // the byte is worth keeping.
        if (pos + count - left >= mHighWater)
            *at = static_cast<unsigned char>(bits);
        else
            *at = static_cast<unsigned char>((*at & ~(((1u << left) - 1) << shift)) | bits);
    }
    mBitsUsed = static_cast<BitSize_t>(pos + count);
    mHighWater = std::max(mHighWater, mBitsUsed);
}

bool BitStream::ReadMsbFirst(uint64_t& value, unsigned count) {
    if (GetNumberOfUnreadBits() < count) return false;
    value = LoadBits(mData, mReadOffset, count);
    mReadOffset += count;
    return true;
}

void BitStream::Write(float value) { Write(std::bit_cast<uint32_t>(value)); }

bool BitStream::Read(bool& value) {
    uint64_t bit = 0;
    if (!ReadMsbFirst(bit, 1)) return false;
    value = bit != 0;
    return true;
}

bool BitStream::Read(float& value) {
    uint32_t bits = 0;
    if (!Read(bits)) return false;
    value = std::bit_cast<float>(bits);
    return true;
}

bool BitStream::Read(RakNetGUID& guid) {
    uint64_t g = 0;
    if (!Read(g)) return false;
    guid = RakNetGUID(g);
    return true;
}

// Appends everything written to the other stream, from its first bit, whatever its read offset,
// which stays put.
void BitStream::Write(const BitStream& other) {
    const BitSize_t count = other.mBitsUsed;
    if (count == 0 || !Reserve(count)) return;
    // Reserve may move this stream's buffer; when appending to itself, read from where it is now.
    const unsigned char* source = &other == this ? mData : other.mData;
    if ((mBitsUsed & 7) == 0) {
        const BitSize_t wholeBytes = count >> 3;
        std::memcpy(mData + (mBitsUsed >> 3), source, wholeBytes);
        mBitsUsed += wholeBytes << 3;
        mHighWater = std::max(mHighWater, mBitsUsed);
        if (count & 7) WriteMsbFirst(LoadBits(source, uint64_t{wholeBytes} << 3, count & 7), count & 7);
        return;
    }
    // count was taken before the first write, so a stream appended to itself is doubled once and
    // the loop does not chase its own growing end.
    for (uint64_t pos = 0; pos < count; pos += 64) {
        const unsigned take = static_cast<unsigned>(std::min<uint64_t>(64, count - pos));
        WriteMsbFirst(LoadBits(source, pos, take), take);
    }
}

// Moves the next bitCount unread bits over, advancing the source's read offset only on success.
bool BitStream::Write(BitStream& source, BitSize_t bitCount) {
    if (source.GetNumberOfUnreadBits() < bitCount) return false;
    if (bitCount == 0) return true;
    if (!Reserve(bitCount)) return false;
    const unsigned char* data = &source == this ? mData : source.mData;
    const uint64_t start = source.mReadOffset;
    // Bytes can be copied whole only when both positions stand on a byte boundary; otherwise the
    // bits go in chunks of up to 64.
    if ((mBitsUsed & 7) == 0 && (start & 7) == 0) {
        const BitSize_t wholeBytes = bitCount >> 3;
        std::memmove(mData + (mBitsUsed >> 3), data + (start >> 3), wholeBytes);
        mBitsUsed += wholeBytes << 3;
        mHighWater = std::max(mHighWater, mBitsUsed);
        if (const unsigned rest = bitCount & 7)
            WriteMsbFirst(LoadBits(data, start + (uint64_t{wholeBytes} << 3), rest), rest);
    } else {
        for (uint64_t done = 0; done < bitCount; done += 64) {
            const unsigned take = static_cast<unsigned>(std::min<uint64_t>(64, bitCount - done));
            WriteMsbFirst(LoadBits(data, start + done, take), take);
        }
    }
    source.mReadOffset += bitCount;
    return true;
}

void BitStream::WriteBits(const unsigned char* data, BitSize_t bitCount) {
    // Room for the whole run is reserved first, so a refused write leaves nothing half written.
    // data must not point into this stream's own buffer, which Reserve may free.
    if (bitCount == 0 || !Reserve(bitCount)) return;
    const BitSize_t wholeBytes = bitCount >> 3;
    if ((mBitsUsed & 7) == 0) {
        std::memcpy(mData + (mBitsUsed >> 3), data, wholeBytes);
        mBitsUsed += wholeBytes << 3;
        mHighWater = std::max(mHighWater, mBitsUsed);
    } else {
        for (BitSize_t i = 0; i < wholeBytes; ++i) WriteMsbFirst(data[i], 8);
    }
    // The bits of a last partial byte are its low ones: for 11 bits, data[0] and then the low 3
    // bits of data[1]. ReadBits puts them back in the same place.
    if (const unsigned rest = bitCount & 7) WriteMsbFirst(data[wholeBytes], rest);
}

bool BitStream::ReadBits(unsigned char* out, BitSize_t bitCount) {
    if (GetNumberOfUnreadBits() < bitCount) return false;
    if (bitCount == 0) return true;  // nothing to copy: out may be null
    const BitSize_t wholeBytes = bitCount >> 3;
    if ((mReadOffset & 7) == 0) {
        std::memcpy(out, mData + (mReadOffset >> 3), wholeBytes);
    } else {
        for (BitSize_t i = 0; i < wholeBytes; ++i)
            out[i] = static_cast<unsigned char>(LoadBits(mData, uint64_t{mReadOffset} + i * 8, 8));
    }
    mReadOffset += wholeBytes << 3;
    if (const unsigned rest = bitCount & 7) {
        out[wholeBytes] = static_cast<unsigned char>(LoadBits(mData, mReadOffset, rest));
        mReadOffset += rest;
    }
    return true;
}

// Uses just the bits that range needs, low byte first. With range 1000 that is 10 bits: offset 700
// (0x2BC) goes as 0xBC, then 2 in two bits. A range of 0 writes nothing, and ReadRanged then
// yields 0.
void BitStream::WriteRanged(uint64_t offset, uint64_t range) {
    ORVU_ASSERT(offset <= range);
    const unsigned bits = static_cast<unsigned>(std::bit_width(range));
    if (bits == 0 || !Reserve(bits)) return;
    unsigned done = 0;
    for (; done + 8 <= bits; done += 8) WriteMsbFirst((offset >> done) & 0xFF, 8);
    if (done < bits) WriteMsbFirst(offset >> done, bits - done);
}

bool BitStream::ReadRanged(uint64_t& offset, uint64_t range) {
    const unsigned bits = static_cast<unsigned>(std::bit_width(range));
    if (GetNumberOfUnreadBits() < bits) return false;
    uint64_t value = 0;
    uint64_t pos = mReadOffset;
    unsigned done = 0;
    for (; done + 8 <= bits; done += 8, pos += 8) value |= LoadBits(mData, pos, 8) << done;
    if (done < bits) value |= LoadBits(mData, pos, bits - done) << done;
    // The bit width can hold more than the range allows, such as 1023 for a range of 1000. Such a
    // value is refused before the read offset or the caller's offset changes.
    if (value > range) return false;
    mReadOffset += bits;
    offset = value;
    return true;
}

void BitStream::AlignWriteToByteBoundary() {
    // The outer mask turns a pad of 8 into 0 when already aligned; at bit 13 the pad is 3.
    if (const unsigned pad = (8 - (mBitsUsed & 7)) & 7) WriteMsbFirst(0, pad);
}

void BitStream::WriteAlignedBytes(const unsigned char* data, BitSize_t byteCount) {
    // Checked before aligning, so that a refusal here adds no padding; the 64-bit product also
    // keeps BytesToBits from overflowing.
    if (!CheckWritable()) return;
    ORVU_ASSERT(uint64_t{byteCount} * 8 <= kMaxBits);
    if (uint64_t{byteCount} * 8 > kMaxBits) return;
    AlignWriteToByteBoundary();
    WriteBits(data, BytesToBits(byteCount));
}

void BitStream::AlignReadToByteBoundary() { SetReadOffset((mReadOffset + 7) & ~BitSize_t{7}); }

bool BitStream::ReadAlignedBytes(unsigned char* out, BitSize_t byteCount) {
    // Held to the end of the data, since a stream may end inside a byte: with 13 bits used and the
    // offset at 10, aligning gives 16, and the subtraction below would wrap.
    const BitSize_t aligned = std::min<BitSize_t>((mReadOffset + 7) & ~BitSize_t{7}, mBitsUsed);
    if (uint64_t{mBitsUsed - aligned} < uint64_t{byteCount} * 8) return false;
    mReadOffset = aligned;
    return ReadBits(out, BytesToBits(byteCount));
}

void BitStream::SetWriteOffset(BitSize_t offset) {
    if (!CheckWritable()) return;
    // Going back erases nothing: after 40 bits, an offset of 8 and later one of 40 brings the old
    // bits back, save those overwritten meanwhile.
    if (offset <= mHighWater) {
        mBitsUsed = offset;
    } else {
        // Bits never written read as zero.
        mBitsUsed = mHighWater;
        const uint64_t gap = uint64_t{offset} - mHighWater;
        if (!Reserve(gap)) return;
        while (mBitsUsed < offset) {
            const unsigned take = static_cast<unsigned>(std::min<uint64_t>(64, offset - mBitsUsed));
            WriteMsbFirst(0, take);
        }
    }
    // The read offset may not stand past the new end.
    mReadOffset = std::min(mReadOffset, mBitsUsed);
}

}  // namespace RakNet
