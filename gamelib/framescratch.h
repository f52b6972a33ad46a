#pragma once
// The frame scratch arena: render jobs and queued render commands of one frame are placed in one
// block of 8 MB taken once, by bumping an offset, and the whole frame is released at once after
// the swap. Nothing is freed one by one; objects placed there are only destroyed. The caching
// thread of a frame is its only user, so it takes no lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

class FrameScratchArena {
public:
    static constexpr uint32_t kSize = 8u * 1024u * 1024u;
    static constexpr uint32_t kAlignment = 16;

    FrameScratchArena();
    ~FrameScratchArena();
    FrameScratchArena(const FrameScratchArena&) = delete;
    FrameScratchArena& operator=(const FrameScratchArena&) = delete;

    // size bytes at the current offset, which moves on by size rounded up to a multiple of 16 (0
    // bytes: the current position, nothing moves). Null, logged, when the frame's arena would
    // overflow: a frame never gets memory beyond the block.
    void* Allocate(size_t size);
    // After the frame's swap: the next allocation starts at the base again.
    void Reset() { mOffset = 0; }

    const uint8_t* GetBase() const { return mBase; }
    uint32_t GetOffset() const { return mOffset; }
    // The largest offset any frame reached.
    uint32_t GetHighWaterMark() const { return mHighWaterMark; }

private:
    uint8_t* mBase;
    uint32_t mOffset = 0;
    uint32_t mHighWaterMark = 0;
};

// The process's arena, made by the first game object (null before).
FrameScratchArena* GetFrameScratchArena();
// Makes the process's arena unless it exists.
FrameScratchArena& CreateFrameScratchArena();
// Per-frame scratch memory from the process's arena; null without an arena or when it is full.
void* FrameScratchAlloc(size_t size);

// count default-made objects of T in per-frame scratch memory; empty when count is 0 or the arena
// is missing or full. T must need no destruction: nothing placed there is ever destroyed.
template <class T>
std::span<T> FrameScratchArray(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>, "frame scratch is never destroyed");
    if (count == 0) return {};
    void* memory = FrameScratchAlloc(sizeof(T) * count);
    if (!memory) return {};
    T* items = static_cast<T*>(memory);
    for (size_t i = 0; i < count; ++i) new (items + i) T();
    return std::span<T>(items, count);
}
