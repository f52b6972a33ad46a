/*
 * Holds one process-wide decoder table; the release store and acquire load make a table filled
 * before installation visible to readers.
 */
#include "renderlib/moviedecoder.h"

#include <atomic>

namespace {
std::atomic<const MovieDecoderApi*> gDecoder{nullptr};
}  // namespace

const MovieDecoderApi* GetMovieDecoder() { return gDecoder.load(std::memory_order_acquire); }
void InstallMovieDecoder(const MovieDecoderApi* api) { gDecoder.store(api, std::memory_order_release); }
