#pragma once
// StringBuilder: a growable character buffer with typed appenders that format numbers in place.
// Entities and components assemble their debug texts with it.
#include <cstdint>
#include <string>

class StringBuilder {
public:
    explicit StringBuilder(int capacity);
    virtual ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    StringBuilder& Append(const char* text);
    StringBuilder& AppendString(const std::string& text);
    StringBuilder& AppendFloat(float value);  // "%2.2f"
    StringBuilder& AppendUInt(uint32_t value);
    StringBuilder& AppendUInt64(uint64_t value);
    StringBuilder& AppendInt(int value);

    const char* GetString() const { return mStringData; }
    int GetLength() const { return static_cast<int>(mWritePointer - mStringData); }
    int GetCapacity() const { return mBuffSize; }
    void Grow(int newCapacity);

private:
    int Free() const { return mBuffSize - GetLength(); }
    void CheckInvariant();
    StringBuilder& AppendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    char* mStringData = nullptr;
    char* mWritePointer = nullptr;
    int mBuffSize = 0;
};
