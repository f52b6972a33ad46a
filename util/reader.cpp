/*
 * Moves a read head through a byte buffer; each read or skip asks Fits first and advances only
 * when the whole request fits.
 */
#include "util/reader.h"

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"

BufferReader::~BufferReader() {
    if (mOwnsBuffer) MemFree(const_cast<uint8_t*>(mBuffer));
}

bool BufferReader::Fits(uint64_t datasize, bool report) const {
    // Summed in 64 bits: a huge length must not wrap around and pass.
    if (report) ORVU_ASSERT(datasize + mReadHead <= mBufferLength);
    return datasize + mReadHead <= mBufferLength;
}

bool BufferReader::ReadBytes(void* destination, uint32_t count) {
    if (!Fits(count, false)) return false;
    // With a count of zero either pointer may be null, so memcpy is not called.
    if (count) std::memcpy(destination, mBuffer + mReadHead, count);
    mReadHead += count;
    return true;
}

bool BufferReader::Skip(uint32_t count) {
    if (!Fits(count, false)) return false;
    mReadHead += count;
    return true;
}

bool BufferReader::ReadString(std::string& text) {
    text.clear();
    if (!Fits(4, true)) return false;
    uint32_t length;
    std::memcpy(&length, mBuffer + mReadHead, 4);
    // The head still stands before the length: with 10 bytes left, a length of 6 fits and 7 fails.
    if (!Fits(uint64_t(4) + length, true)) return false;
    text.assign(reinterpret_cast<const char*>(mBuffer + mReadHead + 4), length);
    mReadHead += 4 + length;
    return true;
}
