/*
 * Moves plain values between memory and a byte buffer at an advancing position, with one failure
 * flag per stream that is never cleared. Fixed-size reads go through Take and writes through
 * WriteBytes, where the bound check, the copy and the advance happen together. After a failure the
 * later calls still run but move nothing, so a caller can chain calls and test Failed() once at
 * the end. Values made of several parts have their whole size checked before the position settles
 * past them.
 */
#include "util/binarystream.h"

#include <cstring>

#include "systemlib/memorymanager.h"

// Capacity 0 allocates nothing and leaves the data pointer null; the writer skips its copy for
// zero bytes, so it does not use that pointer.
ByteSink::ByteSink(uint32_t capacity)
    : mCapacity(capacity), mData(capacity ? static_cast<uint8_t*>(MemAlloc(capacity)) : nullptr) {}

ByteSink::~ByteSink() { MemFree(mData); }

// Null data counts as length 0, so a read of one or more bytes fails instead of following the
// pointer. A negative length is kept as given, and GetBytesLeft treats it as nothing left.
BinaryReader::BinaryReader(int32_t length, const void* data)
    : mData(static_cast<const uint8_t*>(data)), mLength(data ? length : 0) {}

uint32_t BinaryReader::GetBytesLeft() const {
    // The sign is tested before the cast, since -1 would otherwise become 4294967295 bytes. The
    // second test keeps the subtraction from wrapping.
    return mLength < 0 || static_cast<uint32_t>(mLength) < mPosition ? 0 : static_cast<uint32_t>(mLength) - mPosition;
}

bool BinaryReader::Take(uint32_t count, void* destination) {
    // Comparing with the bytes left, rather than adding count to the position, cannot overflow for
    // a huge count.
    if (mFailed || count > GetBytesLeft()) {
        mFailed = true;
        if (count) std::memset(destination, 0, count);
        return false;
    }
    if (count) std::memcpy(destination, mData + mPosition, count);
    mPosition += count;
    return true;
}

// The destination needs room for count bytes even when the read fails, because Take then
// zero-fills all of it.
BinaryReader& BinaryReader::ReadBytes(uint32_t count, void* destination) {
    Take(count, destination);
    return *this;
}

// The bytes are copied as they lie in memory, so a value may start at an unaligned position and
// takes the host's byte order.
#define GLR_READ_VALUE(Name, Type)                  \
    BinaryReader& BinaryReader::Name(Type& value) { \
        Take(sizeof(Type), &value);                 \
        return *this;                               \
    }
GLR_READ_VALUE(ReadDouble, double)
GLR_READ_VALUE(ReadFloat, float)
GLR_READ_VALUE(ReadInt64, int64_t)
GLR_READ_VALUE(ReadUInt64, uint64_t)
GLR_READ_VALUE(ReadInt32, int32_t)
GLR_READ_VALUE(ReadUInt32, uint32_t)
GLR_READ_VALUE(ReadInt16, int16_t)
GLR_READ_VALUE(ReadUInt16, uint16_t)
GLR_READ_VALUE(ReadInt8, int8_t)
GLR_READ_VALUE(ReadUInt8, uint8_t)
#undef GLR_READ_VALUE

BinaryReader& BinaryReader::ReadString(std::string& value) {
    value.clear();
    int32_t length = 0;
    // Kept so that a bad length can be undone: with 6 bytes left and a length of 100, ReadInt32
    // moves on by 4 and the position then returns here.
    const uint32_t start = mPosition;
    ReadInt32(length);
    // Take has not moved the position in this case, so there is nothing to restore.
    if (mFailed) return *this;
    // The length is checked against the bytes there before anything is allocated.
    if (length < 0 || static_cast<uint32_t>(length) > GetBytesLeft()) {
        mPosition = start;
        mFailed = true;
        return *this;
    }
    value.assign(reinterpret_cast<const char*>(mData + mPosition), static_cast<size_t>(length));
    mPosition += static_cast<uint32_t>(length);
    return *this;
}

BinaryReader& BinaryReader::ReadBool(bool& value) {
    uint8_t byte = 0;
    // A failed read stores 0 and so yields false; a byte other than 0, such as 2, reads as true.
    Take(1, &byte);
    value = byte != 0;
    return *this;
}

bool BinaryReader::Fits(uint32_t count) {
    if (!mFailed && count <= GetBytesLeft()) return true;
    mFailed = true;
    return false;
}

// A vector is read whole or not at all: its size is checked before the first component.
BinaryReader& BinaryReader::ReadVector4(Vector4& value) {
    // With 10 bytes left, separate reads would take x and y and fail only at z, leaving the
    // position 8 bytes further on.
    if (!Fits(16)) {
        value = Vector4{};
        return *this;
    }
    return ReadFloat(value.x).ReadFloat(value.y).ReadFloat(value.z).ReadFloat(value.w);
}

BinaryReader& BinaryReader::ReadVector3(Vector3& value) {
    if (!Fits(12)) {
        value = Vector3{};
        return *this;
    }
    return ReadFloat(value.x).ReadFloat(value.y).ReadFloat(value.z);
}

BinaryReader& BinaryReader::ReadVector2(Vector2& value) {
    if (!Fits(8)) {
        value = Vector2{};
        return *this;
    }
    return ReadFloat(value.x).ReadFloat(value.y);
}

BinaryWriter::BinaryWriter(ByteSink* sink) : mSink(sink) {}

bool BinaryWriter::Fits(uint64_t count) {
    // The sum is formed in 64 bits, so a position near the 32-bit limit cannot wrap and appear to
    // fit. A null sink fails even a write of zero bytes.
    if (!mFailed && mSink && mPosition + count <= mSink->GetSize()) return true;
    mFailed = true;
    return false;
}

BinaryWriter& BinaryWriter::WriteBytes(uint32_t count, const void* source) {
    if (!Fits(count)) return *this;
    if (count) std::memcpy(mSink->GetData() + mPosition, source, count);
    mPosition += count;
    return *this;
}

#define GLR_WRITE_VALUE(Name, Type) \
    BinaryWriter& BinaryWriter::Name(Type value) { return WriteBytes(sizeof(Type), &value); }
GLR_WRITE_VALUE(WriteDouble, double)
GLR_WRITE_VALUE(WriteFloat, float)
GLR_WRITE_VALUE(WriteInt64, int64_t)
GLR_WRITE_VALUE(WriteUInt64, uint64_t)
GLR_WRITE_VALUE(WriteInt32, int32_t)
GLR_WRITE_VALUE(WriteUInt32, uint32_t)
GLR_WRITE_VALUE(WriteInt16, int16_t)
GLR_WRITE_VALUE(WriteUInt16, uint16_t)
GLR_WRITE_VALUE(WriteInt8, int8_t)
GLR_WRITE_VALUE(WriteUInt8, uint8_t)
#undef GLR_WRITE_VALUE

BinaryWriter& BinaryWriter::WriteString(const std::string& value) {
    // Length and bytes go in together or not at all.
    if (!Fits(4 + uint64_t{value.size()})) return *this;
    // The cast loses nothing, because Fits has held the size below the sink's 32-bit size. "abc"
    // takes 7 bytes: 4 for the length and 3 for the text.
    WriteUInt32(static_cast<uint32_t>(value.size()));
    return WriteBytes(static_cast<uint32_t>(value.size()), value.data());
}

BinaryWriter& BinaryWriter::WriteCString(const char* value) {
    // Null is written as an empty text, a zero length with no bytes, so a reader cannot tell the
    // two apart.
    return WriteString(value ? std::string(value) : std::string());
}

BinaryWriter& BinaryWriter::WriteBool(bool value) { return WriteUInt8(value ? 1 : 0); }

// Like texts, vectors go in whole or not at all.
BinaryWriter& BinaryWriter::WriteVector4(const Vector4& value) {
    if (!Fits(16)) return *this;
    return WriteFloat(value.x).WriteFloat(value.y).WriteFloat(value.z).WriteFloat(value.w);
}

BinaryWriter& BinaryWriter::WriteVector3(const Vector3& value) {
    if (!Fits(12)) return *this;
    return WriteFloat(value.x).WriteFloat(value.y).WriteFloat(value.z);
}

BinaryWriter& BinaryWriter::WriteVector2(const Vector2& value) {
    if (!Fits(8)) return *this;
    return WriteFloat(value.x).WriteFloat(value.y);
}
