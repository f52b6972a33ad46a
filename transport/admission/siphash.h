#pragma once
// SipHash-2-4 (Aumasson and Bernstein, 2012): a keyed hash made for short inputs, whose 64-bit
// tag nobody without the 128-bit key can forge. The link cookies are made with it: a stranger's
// request costs the host one of these, a few dozen nanoseconds.
#include <cstddef>
#include <cstdint>

namespace RakNet {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

uint64_t SipHash24(const SipKey& key, const uint8_t* data, size_t length);

}  // namespace RakNet
