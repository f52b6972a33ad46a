/*
 * Builds text in one heap block that grows as needed, with mWritePointer marking the end of the
 * text. The block is one byte larger than mBuffSize, so the terminator has room even when the
 * capacity is fully used. The number appenders all go through AppendFormatted, and each append
 * leaves the text terminated. Growing moves the block, so a pointer from GetString is good only
 * until the next growth.
 */
#include "util/stringbuilder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"

namespace {
// Room kept free before a number is formatted: enough for any integer and ordinary floats.
constexpr int kNumberReserve = 24;
}  // namespace

StringBuilder::StringBuilder(int capacity) {
    mBuffSize = capacity > 0 ? capacity : 0;
    mStringData = static_cast<char*>(MemAlloc(static_cast<uint64_t>(mBuffSize) + 1));
    mStringData[0] = '\0';
    mStringData[mBuffSize] = '\0';
    mWritePointer = mStringData;
}

StringBuilder::~StringBuilder() { MemFree(mStringData); }

// Moves the text to a block of the new capacity, which may be smaller than the present one but is
// raised to the text length if it would cut text off. The write pointer is rebuilt from the saved
// length because it pointed into the old block.
void StringBuilder::Grow(int newCapacity) {
    const int used = GetLength();
    if (newCapacity < used) newCapacity = used;
    char* data = static_cast<char*>(MemAlloc(static_cast<uint64_t>(newCapacity) + 1));
    data[newCapacity] = '\0';
    std::memcpy(data, mStringData, static_cast<size_t>(used) + 1);
    MemFree(mStringData);
    mStringData = data;
    mWritePointer = data + used;
    mBuffSize = newCapacity;
}

void StringBuilder::CheckInvariant() { ORVU_ASSERT(mWritePointer - mStringData <= (int)mBuffSize); }

StringBuilder& StringBuilder::Append(const char* text) {
    if (text) {
        for (; *text; ++text) {
            if (Free() < 2) Grow(mBuffSize > 0 ? mBuffSize * 2 : 16);  // doubling 0 would never make room
            *mWritePointer++ = *text;
        }
    }
    *mWritePointer = '\0';
    CheckInvariant();
    return *this;
}

StringBuilder& StringBuilder::AppendString(const std::string& text) {
    const int length = static_cast<int>(text.size());
    if (Free() < length) Grow((GetLength() + length) * 2);
    std::memcpy(mWritePointer, text.data(), text.size());
    mWritePointer += length;
    *mWritePointer = '\0';
    CheckInvariant();
    return *this;
}

StringBuilder& StringBuilder::AppendFormatted(const char* format, ...) {
    // The growth is generous to spare later calls: a text of 100 characters gets a capacity of
    // 248.
    if (Free() < kNumberReserve) Grow(GetLength() * 2 + 48);
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(mWritePointer, static_cast<size_t>(Free()) + 1, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, without the terminator, even when it had
    // to cut the output.
    if (written > Free()) {
        // A very large float: make room for the whole text and format it again.
        Grow(GetLength() + written);
        // The first pass used up the argument list, so it is started again.
        va_start(args, format);
        written = std::vsnprintf(mWritePointer, static_cast<size_t>(Free()) + 1, format, args);
        va_end(args);
    }
    // A negative result means a formatting error; the text then stays as it was.
    if (written > 0) mWritePointer += written;
    *mWritePointer = '\0';
    CheckInvariant();
    return *this;
}

StringBuilder& StringBuilder::AppendFloat(float value) { return AppendFormatted("%2.2f", static_cast<double>(value)); }

StringBuilder& StringBuilder::AppendUInt(uint32_t value) { return AppendFormatted("%u", value); }

StringBuilder& StringBuilder::AppendUInt64(uint64_t value) {
    return AppendFormatted("%llu", static_cast<unsigned long long>(value));
}

StringBuilder& StringBuilder::AppendInt(int value) { return AppendFormatted("%d", value); }
