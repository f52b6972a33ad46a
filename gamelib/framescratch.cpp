/*
 * Bumps an offset through one aligned block shared by the whole process, with free functions that
 * create the arena and forward requests to it.
 */
#include "gamelib/framescratch.h"

#include <mutex>
#include <new>

#include "systemlib/logger.h"

namespace {
std::unique_ptr<FrameScratchArena> gArena;
std::once_flag gArenaOnce;
}  // namespace

FrameScratchArena::FrameScratchArena()
    : mBase(static_cast<uint8_t*>(::operator new(kSize, std::align_val_t(kAlignment)))) {}

// The alignment must match the one given to operator new in the constructor.
FrameScratchArena::~FrameScratchArena() { ::operator delete(mBase, std::align_val_t(kAlignment)); }

void* FrameScratchArena::Allocate(size_t size) {
    // Checked before rounding: a size near SIZE_MAX would wrap to a small block when rounded.
    const bool fits = size <= kSize - mOffset;
    // 20 bytes become 32, so the offset stays a multiple of 16 and the next block is aligned too.
    const size_t rounded = fits ? (size + kAlignment - 1) / kAlignment * kAlignment : 0;
    if (!fits || rounded > kSize - mOffset) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Frame scratch arena full: %zu bytes asked at offset %u", size,
            mOffset);
        return nullptr;
    }
    void* block = mBase + mOffset;
    mOffset += static_cast<uint32_t>(rounded);
    if (mOffset > mHighWaterMark) mHighWaterMark = mOffset;
    return block;
}

FrameScratchArena* GetFrameScratchArena() { return gArena.get(); }

FrameScratchArena& CreateFrameScratchArena() {
    // Racing first calls wait here until the single arena is built.
    std::call_once(gArenaOnce, [] { gArena = std::make_unique<FrameScratchArena>(); });
    return *gArena;
}

// Before CreateFrameScratchArena has run this returns null without logging.
void* FrameScratchAlloc(size_t size) {
    FrameScratchArena* arena = GetFrameScratchArena();
    return arena ? arena->Allocate(size) : nullptr;
}
