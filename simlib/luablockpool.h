#pragma once
// The small blocks of one Lua state, each size class carved from chunks of its own. A script's
// objects are reached again in the order they were made (a table of entities walked every tick,
// each entity's table, its hash part, its closure and that closure's upvalues read in turn), but
// on the shared heap the blocks of one spawn lie among everything else that spawn allocates,
// kilobytes from the next entity's: a cold miss on each first touch. Here the table headers of
// successive spawns follow one another in their class's chunk, as do their hash parts in theirs,
// and so on, so that each walk is an ascending stream the processor's prefetchers follow. Exact
// classes (every 8 bytes) keep one kind of object from sharing its stream with objects of another
// kind of a similar size.
//
// Memory goes back: each chunk counts its live blocks and keeps its own free list, and a chunk
// whose last block is freed returns to the engine's heap, but for a few kept empty for whichever
// class next needs one (so that a class breathing around a chunk's edge does not take and return
// a chunk each time). A class allocates from the lowest of its chunks with room, so a burst of
// allocations fills the holes of older chunks first and then runs upwards.
//
// Chunks are aligned to their size: a block's chunk is its address masked, and Lua tells the
// allocator a block's size on every free and move, so neither needs a look-up. Blocks larger than
// kLargestBlock go to the engine's heap.
#include <cstddef>
#include <cstdint>

class LuaBlockPool {
public:
    static constexpr size_t kGranule = 8;
    static constexpr size_t kLargestBlock = 512;
    static constexpr size_t kChunkBytes = size_t{64} << 10;
    // Empty chunks kept for reuse, shared by every class.
    static constexpr size_t kSpareChunks = 4;

    LuaBlockPool() = default;
    ~LuaBlockPool();
    LuaBlockPool(const LuaBlockPool&) = delete;
    LuaBlockPool& operator=(const LuaBlockPool&) = delete;

    // A lua_Alloc's work: size 0 frees (the block's size is oldSize, as Lua always passes it), a
    // null block with a size allocates, and anything else moves the common bytes to a block of
    // the new size unless both sizes share a class, when the block stays. Running out of memory
    // ends the process, as the engine's heap does.
    void* Reallocate(void* block, size_t oldSize, size_t newSize);

    // Chunks taken from the engine's heap and not given back, the kept empty ones included.
    size_t ChunkCount() const { return mChunkCount; }
    size_t SpareCount() const { return mSpareCount; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    // At the start of every chunk; its blocks follow from kHeaderBytes on.
    struct Chunk {
        FreeBlock* free;
        char* rest;  // the part never carved yet, up to the chunk's end
        // The class's chunks with room, lowest address first; for a kept empty chunk, the
        // others kept.
        Chunk* previous;
        Chunk* next;
        // Every chunk held, to give back what a state left behind when the pool goes.
        Chunk* previousHeld;
        Chunk* nextHeld;
        uint32_t live;
    };
    static constexpr size_t kHeaderBytes = 64;
    static_assert(sizeof(Chunk) <= kHeaderBytes);
    static constexpr size_t kClasses = kLargestBlock / kGranule;
    static size_t ClassOf(size_t size) { return (size - 1) / kGranule; }
    static Chunk* ChunkOf(void* block) {
        return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kChunkBytes - 1});
    }
    static bool HasRoom(const Chunk* chunk, size_t bytes) {
        return chunk->free || reinterpret_cast<const char*>(chunk) + kChunkBytes - chunk->rest >= ptrdiff_t(bytes);
    }

    void* Take(size_t size);
    void Give(void* block, size_t size);
    Chunk* NewChunk();
    void ReleaseChunk(Chunk* chunk);
    void AddRoom(Chunk*& room, Chunk* chunk);
    static void RemoveRoom(Chunk*& room, Chunk* chunk);

    Chunk* mRoom[kClasses] = {};
    Chunk* mSpare = nullptr;
    Chunk* mHeld = nullptr;
    size_t mChunkCount = 0;
    size_t mSpareCount = 0;
};
