/*
 * Computes a SHA-256 digest over bytes that may arrive in pieces of any size. Update completes a
 * partly filled block, compresses whole blocks directly from the caller's memory and keeps the
 * remainder in mBuffer, so fewer than 64 bytes are buffered between calls. Finish sends the
 * padding through the same path, after which mState holds the digest and further updates are
 * ignored until Reset. The digest readers finish a copy when the message is still open.
 */
#include "util/sha256.h"

#include <cstring>

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void SHA256::Reset() {
    mBytesHashed = 0;
    mBytesBuffered = 0;
    std::memcpy(mState, kInitial, sizeof mState);
    mFinished = false;
}

// Mixes one 64-byte block into mState. The bytes are joined into words by shifts, high byte first,
// so the result does not depend on the byte order of the machine.
void SHA256::Compress(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    // The 16 message words are stretched to 64, each new one built from four earlier ones, so this
    // loop has to run in ascending order.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3];
    uint32_t e = mState[4], f = mState[5], g = mState[6], h = mState[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before it.
    mState[0] += a;
    mState[1] += b;
    mState[2] += c;
    mState[3] += d;
    mState[4] += e;
    mState[5] += f;
    mState[6] += g;
    mState[7] += h;
}

void SHA256::Update(const void* bytes, uint64_t length) {
    if (mFinished || length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (mBytesBuffered > 0) {
        // Takes no more than the block lacks: with 60 bytes buffered and 10 arriving, 4 complete
        // the block and the other 6 end up buffered.
        const uint64_t take = length < 64 - mBytesBuffered ? length : 64 - mBytesBuffered;
        std::memcpy(mBuffer + mBytesBuffered, p, take);
        mBytesBuffered += take;
        p += take;
        length -= take;
        if (mBytesBuffered < 64) return;
        Compress(mBuffer);
        mBytesHashed += 64;
        mBytesBuffered = 0;
    }
    for (; length >= 64; p += 64, length -= 64) {
        Compress(p);
        mBytesHashed += 64;
    }
    std::memcpy(mBuffer, p, length);
    mBytesBuffered = length;
}

void SHA256::Finish() {
    if (mFinished) return;
    // Must be read before the padding goes through Update, which changes both counters.
    const uint64_t bits = (mBytesHashed + mBytesBuffered) * 8;
    // The longest padding occurs with 56 bytes buffered: 64 bytes plus the 8 of the length,
    // exactly 72. A 3-byte message takes 53 + 8 and fills one block.
    uint8_t pad[72] = {0x80};
    // Pad to 56 bytes modulo 64, then the 64-bit big-endian bit length.
    const uint64_t padLength = mBytesBuffered < 56 ? 56 - mBytesBuffered : 120 - mBytesBuffered;
    for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(pad, padLength + 8);
    // Set only now, since Update drops its input once this flag is up.
    mFinished = true;
}

std::string SHA256::ToHex(const uint32_t* words) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    // The highest four bits of a word come first, so 0x6a09e667 is written as "6a09e667".
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) out[size_t(8 * i + j)] = kDigits[(words[i] >> (28 - 4 * j)) & 0xF];
    return out;
}

std::string SHA256::HexDigest() const {
    if (mFinished) return ToHex(mState);
    SHA256 copy(*this);
    copy.Finish();
    return ToHex(copy.mState);
}

void SHA256::Digest(uint8_t out[32]) const {
    SHA256 copy(*this);
    copy.Finish();
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(copy.mState[i] >> (24 - 8 * j));
}

// Discards any message in progress. The object is left unfinished, holding this text.
std::string SHA256::HashText(const std::string& text) {
    Reset();
    Update(text.data(), text.size());
    return HexDigest();
}
