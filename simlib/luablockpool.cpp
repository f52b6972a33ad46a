/*
 * Serves one Lua state's allocations of up to 512 bytes from 64 KiB chunks, each held by one size
 * class at a time, and passes larger ones to the engine's heap. Take and Give keep one rule
 * between them: a class's mRoom list holds exactly its chunks with room. Emptied chunks go to a
 * short spare list or back to the heap. Nothing locks, so calls on one pool must not overlap.
 */
#include "simlib/luablockpool.h"

#include <algorithm>
#include <cstdlib>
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
    // A closed state has freed every block, so only the kept chunks are left; a test's pool may
    // still hold blocks.
    for (Chunk* chunk = mHeld; chunk;) {
        // Read before the free, which takes the link with it.
        Chunk* next = chunk->nextHeld;
        GLR_UNPOISON(chunk, kChunkBytes);
        std::free(chunk);
        chunk = next;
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
    // The old block is given back only after the copy, because Give writes a link over its first
    // bytes.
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
    // A size of 20 falls in class 2, whose blocks are 24 bytes.
    const size_t bytes = (index + 1) * kGranule;
    Chunk* chunk = mRoom[index];
    if (!chunk) {
        chunk = NewChunk();
        chunk->previous = chunk->next = nullptr;
        mRoom[index] = chunk;
    }
    void* block;
    if (FreeBlock* freed = chunk->free) {
        GLR_UNPOISON(freed, bytes);
        chunk->free = freed->next;
        block = freed;
    } else {
        block = chunk->rest;
        chunk->rest += bytes;
        GLR_UNPOISON(block, bytes);
    }
    ++chunk->live;
    // With 512-byte blocks a chunk leaves the list after 127, as its last 448 bytes cannot hold
    // another.
    if (!HasRoom(chunk, bytes)) RemoveRoom(mRoom[index], chunk);
    return block;
}

void LuaBlockPool::Give(void* block, size_t size) {
    if (size > kLargestBlock) {
        MemFree(block);
        return;
    }
    const size_t index = ClassOf(size);
    const size_t bytes = (index + 1) * kGranule;
    Chunk* chunk = ChunkOf(block);
    // Taken before the block is freed: a full chunk is on no list, so it must not be removed from
    // one and has to be added back.
    const bool wasFull = !HasRoom(chunk, bytes);
    if (--chunk->live == 0) {
        // Unlinked first, since ReleaseChunk reuses next for the spare list.
        if (!wasFull) RemoveRoom(mRoom[index], chunk);
        ReleaseChunk(chunk);
        return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = chunk->free;
    chunk->free = freed;
    // Poisoned last, since the link lies inside the block.
    GLR_POISON(block, bytes);
    if (wasFull) AddRoom(mRoom[index], chunk);
}

LuaBlockPool::Chunk* LuaBlockPool::NewChunk() {
    // A spare chunk never left the held list or the count, so only a fresh one is entered there.
    Chunk* chunk = mSpare;
    if (chunk) {
        mSpare = chunk->next;
        --mSpareCount;
    } else {
        chunk = static_cast<Chunk*>(std::aligned_alloc(kChunkBytes, kChunkBytes));
        if (!chunk) MemoryManager::ReportOutOfMemory(kChunkBytes);
        chunk->previousHeld = nullptr;
        chunk->nextHeld = mHeld;
        if (mHeld) mHeld->previousHeld = chunk;
        mHeld = chunk;
        ++mChunkCount;
        GLR_POISON(reinterpret_cast<char*>(chunk) + kHeaderBytes, kChunkBytes - kHeaderBytes);
    }
    // A spare may come from a class of another block size, so its old free list is dropped and
    // carving restarts after the header.
    chunk->free = nullptr;
    chunk->rest = reinterpret_cast<char*>(chunk) + kHeaderBytes;
    chunk->live = 0;
    return chunk;
}

void LuaBlockPool::ReleaseChunk(Chunk* chunk) {
    char* body = reinterpret_cast<char*>(chunk) + kHeaderBytes;
    if (mSpareCount < kSpareChunks) {
        GLR_POISON(body, kChunkBytes - kHeaderBytes);
        chunk->next = mSpare;
        mSpare = chunk;
        ++mSpareCount;
        return;
    }
    if (chunk->previousHeld)
        chunk->previousHeld->nextHeld = chunk->nextHeld;
    else
        mHeld = chunk->nextHeld;
    if (chunk->nextHeld) chunk->nextHeld->previousHeld = chunk->previousHeld;
    --mChunkCount;
    GLR_UNPOISON(body, kChunkBytes - kHeaderBytes);
    std::free(chunk);
}

void LuaBlockPool::AddRoom(Chunk*& room, Chunk* chunk) {
    Chunk* previous = nullptr;
    Chunk* next = room;
    while (next && next < chunk) {
        previous = next;
        next = next->next;
    }
    chunk->previous = previous;
    chunk->next = next;
    if (next) next->previous = chunk;
    if (previous)
        previous->next = chunk;
    else
        room = chunk;
}

// The chunk must be on this list: with no previous link, the head is overwritten. Its own links
// stay stale until it is listed again.
void LuaBlockPool::RemoveRoom(Chunk*& room, Chunk* chunk) {
    if (chunk->previous)
        chunk->previous->next = chunk->next;
    else
        room = chunk->next;
    if (chunk->next) chunk->next->previous = chunk->previous;
}
