#pragma once
// HMAC-SHA256 (RFC 2104 over FIPS 180-4): a keyed digest that proves knowledge of a secret
// without sending it.
#include <cstddef>
#include <cstdint>

inline constexpr size_t kHmacSha256Size = 32;

void HmacSha256(const void* key, size_t keyLength, const void* message, size_t messageLength,
                uint8_t out[kHmacSha256Size]);
