#pragma once
// The small blocks of one Lua state, each size class carved in allocation order from chunks of
// its own. A script's objects are reached again in the order they were made (a table of entities
// walked every tick, each entity's table, its hash part, its closure and that closure's upvalues
// read in turn), but on the shared heap the blocks of one spawn lie among everything else that
// spawn allocates, kilobytes from the next entity's: a cold miss on each first touch. Here the
// tables' headers of successive spawns follow one another in their class's chunk, as do their
// hash parts in theirs, and so on, so that each walk is an ascending stream the processor's
// prefetchers follow. Exact classes (every 8 bytes) keep one kind of object from sharing its
// stream with objects of another kind of a similar size.
//
// Blocks larger than kLargestBlock go to the engine's heap. Freed blocks wait on their class's
// list, the last freed taken first; chunks are returned only when the pool goes, after its state
// is closed.
#include <cstddef>
#include <vector>

class LuaBlockPool {
public:
    static constexpr size_t kGranule = 8;
    static constexpr size_t kLargestBlock = 512;
    static constexpr size_t kChunkBytes = size_t{256} << 10;

    LuaBlockPool() = default;
    ~LuaBlockPool();
    LuaBlockPool(const LuaBlockPool&) = delete;
    LuaBlockPool& operator=(const LuaBlockPool&) = delete;

    // A lua_Alloc's work: size 0 frees (the block's size is oldSize, as Lua always passes it), a
    // null block with a size allocates, and anything else moves the common bytes to a block of
    // the new size unless both sizes share a class, when the block stays. Running out of memory
    // ends the process, as the engine's heap does.
    void* Reallocate(void* block, size_t oldSize, size_t newSize);

    // Bytes of chunks taken from the engine's heap.
    size_t ChunkBytes() const { return mChunks.size() * kChunkBytes; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct SizeClass {
        FreeBlock* free = nullptr;
        char* next = nullptr;  // the rest of the class's last chunk
        char* end = nullptr;
    };
    static constexpr size_t kClasses = kLargestBlock / kGranule;
    static size_t ClassOf(size_t size) { return (size - 1) / kGranule; }

    void* Take(size_t size);
    void Give(void* block, size_t size);

    SizeClass mClasses[kClasses];
    std::vector<void*> mChunks;
};
