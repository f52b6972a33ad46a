/*
 * Hashes the message behind the key block XORed with 0x36, then hashes that digest behind the same
 * block XORed with 0x5C.
 */
#include "util/hmacsha256.h"

#include <cstring>

#include "util/sha256.h"

void HmacSha256(const void* key, size_t keyLength, const void* message, size_t messageLength,
                uint8_t out[kHmacSha256Size]) {
    constexpr size_t kBlock = 64;
    uint8_t block[kBlock] = {};
    SHA256 hash;
    // A 65-byte key becomes its 32-byte digest, while a 64-byte key is copied whole; zeros fill
    // what remains of the block.
    if (keyLength > kBlock) {
        hash.Update(key, keyLength);
        hash.Digest(block);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }
    uint8_t pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    hash.Reset();
    hash.Update(pad, kBlock);
    hash.Update(message, messageLength);
    uint8_t inner[kHmacSha256Size];
    hash.Digest(inner);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5C;
    hash.Reset();
    hash.Update(pad, kBlock);
    hash.Update(inner, sizeof inner);
    hash.Digest(out);
}
