#include "simlib/luablockpool.h"

#include <algorithm>
#include <cstring>

#include "systemlib/memorymanager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GLR_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define GLR_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define GLR_POISON(address, size) ((void)(address), (void)(size))
#define GLR_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

LuaBlockPool::~LuaBlockPool() {
    for (void* chunk : mChunks) {
        GLR_UNPOISON(chunk, kChunkBytes);
        MemFree(chunk);
    }
}

void* LuaBlockPool::Reallocate(void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        if (block) Give(block, oldSize);
        return nullptr;
    }
    // The class's whole granule is the block's, whichever of its sizes it was asked for.
    if (block && oldSize <= kLargestBlock && newSize <= kLargestBlock && ClassOf(oldSize) == ClassOf(newSize))
        return block;
    void* fresh = Take(newSize);
    if (block) {
        std::memcpy(fresh, block, std::min(oldSize, newSize));
        Give(block, oldSize);
    }
    return fresh;
}

void* LuaBlockPool::Take(size_t size) {
    if (size > kLargestBlock) return MemAlloc(size);
    const size_t index = ClassOf(size);
    const size_t bytes = (index + 1) * kGranule;
    SizeClass& sizeClass = mClasses[index];
    if (FreeBlock* block = sizeClass.free) {
        GLR_UNPOISON(block, bytes);
        sizeClass.free = block->next;
        return block;
    }
    if (static_cast<size_t>(sizeClass.end - sizeClass.next) < bytes) {
        // A chunk's rest smaller than the class's block stays unused (at most 504 bytes).
        auto* chunk = static_cast<char*>(MemAlloc(kChunkBytes));
        mChunks.push_back(chunk);
        GLR_POISON(chunk, kChunkBytes);
        sizeClass.next = chunk;
        sizeClass.end = chunk + kChunkBytes;
    }
    void* block = sizeClass.next;
    sizeClass.next += bytes;
    GLR_UNPOISON(block, bytes);
    return block;
}

void LuaBlockPool::Give(void* block, size_t size) {
    if (size > kLargestBlock) {
        MemFree(block);
        return;
    }
    const size_t index = ClassOf(size);
    SizeClass& sizeClass = mClasses[index];
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = sizeClass.free;
    sizeClass.free = freed;
    GLR_POISON(block, (index + 1) * kGranule);
}
