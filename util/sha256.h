#pragma once
// SHA-256 (FIPS 180-4) with the digest as lower-case hexadecimal text.
#include <cstdint>
#include <string>

class SHA256 {
public:
    SHA256() { Reset(); }

    void Reset();
    void Update(const void* bytes, uint64_t length);
    // Pads and hashes the last block or two; later calls of HexDigest read the final value.
    void Finish();
    // The digest of the message so far. The state itself is not finished, so more bytes can
    // still follow.
    std::string HexDigest() const;
    // The same digest as 32 bytes.
    void Digest(uint8_t out[32]) const;
    // The digest of one text, starting from a fresh state.
    std::string HashText(const std::string& text);

private:
    void Compress(const uint8_t* block);
    static std::string ToHex(const uint32_t* words);

    uint64_t mBytesHashed = 0;
    uint64_t mBytesBuffered = 0;
    uint8_t mBuffer[64] = {};
    uint32_t mState[8] = {};
    bool mFinished = false;
};
