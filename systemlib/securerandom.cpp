/*
 * Fills buffers with the kernel's random bytes, through getrandom first and /dev/urandom when that
 * call fails, and draws text from them. RandomString passes a failed fill on as an empty string,
 * so its callers must check for one.
 */
#include "systemlib/securerandom.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

bool ReadUrandom(unsigned char* out, size_t length) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t filled = 0;
    while (filled < length) {
        const ssize_t n = read(fd, out + filled, length - filled);
        if (n > 0) {
            // Reads may be short, so the loop goes on from filled; an interrupted read is
            // repeated, while end of file or another error leaves filled short and the result
            // false.
            filled += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return filled == length;
}

}  // namespace

bool SecureRandomBytes(void* out, size_t length) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t filled = 0;
    while (filled < length) {
        const ssize_t n = getrandom(bytes + filled, length - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // The bytes already filled are kept; the fallback supplies the rest.
            return ReadUrandom(bytes + filled, length - filled);
        }
    }
    return true;
}

std::string RandomString(size_t length) {
    constexpr unsigned kAlphabetSize = sizeof(kRandomStringAlphabet) - 1;
    // Bytes at or above the largest multiple of the alphabet's size would favour its first
    // characters: they are drawn again.
    constexpr unsigned kLimit = 256 / kAlphabetSize * kAlphabetSize;
    std::string text;
    text.reserve(length);
    unsigned char pool[64];
    while (text.size() < length) {
        if (!SecureRandomBytes(pool, sizeof(pool))) return {};
        for (unsigned char byte : pool) {
            // With 62 characters the limit is 4 * 62 = 248: byte 247 gives index 61 ("z"), and 248
            // to 255 are skipped.
            if (byte >= kLimit) continue;
            text += kRandomStringAlphabet[byte % kAlphabetSize];
            if (text.size() == length) break;
        }
    }
    return text;
}
