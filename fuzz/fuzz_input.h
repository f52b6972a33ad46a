#pragma once
// What every fuzz target shares: the entry point libFuzzer calls (the replay driver calls the same
// one), a reader that turns the fuzzer's bytes into values and choices, and FUZZ_CHECK for the
// promises a target verifies beyond "no crash".
//
// Input forms are fixed per target (see each target's top comment) so that the seed generator
// (make_seeds.cpp) can write inputs that reach deep, and the regression inputs stay meaningful.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "systemlib/assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Hostile input trips the engine's own checks on purpose: they report and carry on, as in a
// release build, instead of stopping for a debugger.
inline const bool kFuzzAssertsContinue = (gContinueAfterAssert.store(true), true);

// A broken promise of the code under test: abort, so that the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// Consumes the input from the front. Past the end every value reads as zero.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}

    size_t Left() const { return mLeft; }

    template <typename T>
    T Take() {
        static_assert(std::is_integral_v<T>, "integers only");
        using U = std::make_unsigned_t<T>;
        U value = 0;
        for (size_t i = 0; i < sizeof(T) && mLeft > 0; ++i, ++mData, --mLeft)
            value = static_cast<U>(value | static_cast<U>(static_cast<U>(*mData) << (8 * i)));
        return static_cast<T>(value);
    }

    // A one-byte length, then that many bytes (fewer when the input ends).
    std::string TakeText() {
        const size_t length = std::min<size_t>(Take<uint8_t>(), mLeft);
        std::string text(reinterpret_cast<const char*>(mData), length);
        mData += length;
        mLeft -= length;
        return text;
    }

    // A one-byte count, then that many bytes.
    std::vector<uint8_t> TakeBlock() {
        const std::string text = TakeText();
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // count bytes (fewer when the input ends).
    std::vector<uint8_t> TakeBytes(size_t count) {
        count = std::min(count, mLeft);
        std::vector<uint8_t> bytes(mData, mData + count);
        mData += count;
        mLeft -= count;
        return bytes;
    }

    const uint8_t* Rest() const { return mData; }

private:
    const uint8_t* mData;
    size_t mLeft;
};

// Writes what FuzzInput reads: the seed generator builds inputs with it.
class FuzzOutput {
public:
    template <typename T>
    FuzzOutput& Put(T value) {
        static_assert(std::is_integral_v<T>, "integers only");
        using U = std::make_unsigned_t<T>;
        for (size_t i = 0; i < sizeof(T); ++i) mBytes.push_back(static_cast<uint8_t>(static_cast<U>(value) >> (8 * i)));
        return *this;
    }
    FuzzOutput& PutText(const std::string& text) {
        Put(static_cast<uint8_t>(text.size()));
        return PutBytes(text.data(), text.size() & 0xFF);
    }
    FuzzOutput& PutBytes(const void* bytes, size_t count) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        mBytes.insert(mBytes.end(), p, p + count);
        return *this;
    }
    FuzzOutput& PutBytes(const std::string& bytes) { return PutBytes(bytes.data(), bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};
