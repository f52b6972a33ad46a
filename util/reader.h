#pragma once
// BufferReader: a read head over bytes in memory, through which the animation, effect and
// manifest loaders read what may be mod-supplied data. Every read checks that the bytes are
// there and fails without moving the head when they are not.
// ByteBuffer: the growable output buffer those formats are written into.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class BufferReader {
public:
    BufferReader() = default;
    // An owned buffer must come from MemAlloc; it is released with the reader.
    BufferReader(const void* buffer, uint32_t length, bool ownsBuffer = false)
        : mBufferLength(buffer ? length : 0), mBuffer(static_cast<const uint8_t*>(buffer)), mOwnsBuffer(ownsBuffer) {}
    virtual ~BufferReader();
    BufferReader(const BufferReader&) = delete;
    BufferReader& operator=(const BufferReader&) = delete;

    // A 32-bit length L and then L bytes of text. False (text empty, head unchanged) when the
    // length or the L bytes run past the end.
    bool ReadString(std::string& text);
    bool ReadBytes(void* destination, uint32_t count);
    // A plain value in the buffer's (little-endian) byte order.
    template <typename T>
    bool Read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "plain values only");
        return ReadBytes(&value, sizeof(T));
    }
    bool Skip(uint32_t count);

    uint32_t BytesLeft() const { return mReadHead <= mBufferLength ? mBufferLength - mReadHead : 0; }
    bool AtEnd() const { return BytesLeft() == 0; }
    const uint8_t* Data() const { return mBuffer; }

    uint32_t mReadHead = 0;
    uint32_t mBufferLength = 0;

private:
    // With report, a shortfall is also reported as the assertion
    // "datasize + mReadHead <= mBufferLength".
    bool Fits(uint64_t datasize, bool report) const;

    const uint8_t* mBuffer = nullptr;
    bool mOwnsBuffer = false;
};

class ByteBuffer {
public:
    ByteBuffer() = default;
    virtual ~ByteBuffer() = default;

    void Append(const void* bytes, size_t count) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        mBytes.insert(mBytes.end(), p, p + count);
    }
    template <typename T>
    void AppendValue(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "plain values only");
        Append(&value, sizeof(T));
    }
    // A 32-bit length and the bytes, as BufferReader::ReadString reads them.
    void AppendString(const std::string& text) {
        AppendValue(static_cast<uint32_t>(text.size()));
        Append(text.data(), text.size());
    }

    const uint8_t* Data() const { return mBytes.data(); }
    size_t Size() const { return mBytes.size(); }
    void Clear() { mBytes.clear(); }

private:
    std::vector<uint8_t> mBytes;
};
