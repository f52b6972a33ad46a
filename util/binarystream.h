#pragma once
// Compact little-endian streams of plain values: no alignment or padding; bool is one byte;
// a text is a 32-bit length and its bytes without terminator; vectors are their float
// components in order. The classes are interfaces so that other streams can stand in.
//
// A stream never reads or writes past its limit: a read or write that does not fit fails the
// stream (Failed() stays true), moves nothing, and a failed read yields zero / an empty text.
// Texts and vectors are read and written whole or not at all.
#include <cstdint>
#include <string>

#include "mathlib/vector.h"

// The one byte sink of BinaryWriter: a fixed-size heap buffer it owns.
class ByteSink {
public:
    explicit ByteSink(uint32_t capacity);
    virtual ~ByteSink();
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    virtual uint32_t GetSize() const { return mCapacity; }
    virtual uint8_t* GetData() { return mData; }

private:
    uint32_t mCapacity;
    uint8_t* mData;
};

class BinaryReader {
public:
    // The bytes are not owned and must outlive the reader.
    BinaryReader(int32_t length, const void* data);
    virtual ~BinaryReader() = default;

    virtual BinaryReader& ReadBytes(uint32_t count, void* destination);
    virtual BinaryReader& ReadDouble(double& value);
    virtual BinaryReader& ReadFloat(float& value);
    virtual BinaryReader& ReadInt64(int64_t& value);
    virtual BinaryReader& ReadUInt64(uint64_t& value);
    virtual BinaryReader& ReadInt32(int32_t& value);
    virtual BinaryReader& ReadUInt32(uint32_t& value);
    virtual BinaryReader& ReadInt16(int16_t& value);
    virtual BinaryReader& ReadUInt16(uint16_t& value);
    virtual BinaryReader& ReadInt8(int8_t& value);
    virtual BinaryReader& ReadUInt8(uint8_t& value);
    virtual BinaryReader& ReadString(std::string& value);
    virtual BinaryReader& ReadBool(bool& value);
    virtual BinaryReader& ReadVector4(Vector4& value);
    virtual BinaryReader& ReadVector3(Vector3& value);
    virtual BinaryReader& ReadVector2(Vector2& value);

    uint32_t GetPosition() const { return mPosition; }
    int32_t GetLength() const { return mLength; }
    uint32_t GetBytesLeft() const;
    bool Failed() const { return mFailed; }

protected:
    // Copies count bytes when they are there; otherwise fails the stream and zero-fills.
    bool Take(uint32_t count, void* destination);
    // True when count more bytes are there; otherwise fails the stream.
    bool Fits(uint32_t count);

    const uint8_t* mData;
    uint32_t mPosition = 0;
    int32_t mLength;
    bool mFailed = false;
};

class BinaryWriter {
public:
    // The sink is not owned; it must outlive the writer.
    explicit BinaryWriter(ByteSink* sink);
    virtual ~BinaryWriter() = default;

    virtual BinaryWriter& WriteBytes(uint32_t count, const void* source);
    virtual BinaryWriter& WriteDouble(double value);
    virtual BinaryWriter& WriteFloat(float value);
    virtual BinaryWriter& WriteInt64(int64_t value);
    virtual BinaryWriter& WriteUInt64(uint64_t value);
    virtual BinaryWriter& WriteInt32(int32_t value);
    virtual BinaryWriter& WriteUInt32(uint32_t value);
    virtual BinaryWriter& WriteInt16(int16_t value);
    virtual BinaryWriter& WriteUInt16(uint16_t value);
    virtual BinaryWriter& WriteInt8(int8_t value);
    virtual BinaryWriter& WriteUInt8(uint8_t value);
    virtual BinaryWriter& WriteString(const std::string& value);
    // A zero-terminated text, written like WriteString.
    virtual BinaryWriter& WriteCString(const char* value);
    virtual BinaryWriter& WriteBool(bool value);
    virtual BinaryWriter& WriteVector4(const Vector4& value);
    virtual BinaryWriter& WriteVector3(const Vector3& value);
    virtual BinaryWriter& WriteVector2(const Vector2& value);

    // The number of bytes written.
    uint32_t GetPosition() const { return mPosition; }
    bool Failed() const { return mFailed; }

private:
    // True when count more bytes fit the sink; otherwise fails the stream.
    bool Fits(uint64_t count);

    ByteSink* mSink;
    uint32_t mPosition = 0;
    bool mFailed = false;
};
