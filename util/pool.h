#pragma once
// Pool<T>: fixed-size objects that are created and destroyed often (entities, components,
// file handles) come from whole chunks and are reused through a free list, so they never
// reach the general allocator one by one. No lock: the owner serialises the calls.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"

template <typename T>
class Pool {
public:
    explicit Pool(uint32_t objectsPerChunk) : mObjectsPerChunk(objectsPerChunk ? objectsPerChunk : 1) { AddChunk(); }

    ~Pool() {
        // Live objects are not destroyed: their owners should have freed them.
        ORVU_ASSERT(mCurrent == 0);
        Chunk* chunk = mFirstChunk;
        while (chunk) {
            Chunk* next = chunk->next;
            MemFree(chunk->block);
            MemFree(chunk);
            chunk = next;
        }
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    template <typename... Args>
    T* Allocate(Args&&... args) {
        if (mCurrent >= mChunkCount * mObjectsPerChunk) AddChunk();
        FreeSlot* slot = mFreeHead;
        mFreeHead = slot->next;
        ++mCurrent;
        ++mNumAllocs;
        if (mCurrent > mPeak) mPeak = mCurrent;
        return ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
    }

    // Walks the chunks to find the owner of the storage; that walk is the one cost that grows
    // with the pool. Storage that no chunk holds is reported and left alone.
    void Free(T* object) {
        if (!object) return;
        if (!FindChunk(object)) {
            ORVU_ASSERT(!"Pool::Free of an object the pool does not hold");
            return;
        }
        object->~T();
        FreeSlot* slot = reinterpret_cast<FreeSlot*>(object);
        slot->next = mFreeHead;
        mFreeHead = slot;
        --mCurrent;
        ++mNumFrees;
    }

    uint32_t GetObjectsPerChunk() const { return mObjectsPerChunk; }
    uint32_t GetCurrent() const { return mCurrent; }
    uint32_t GetChunkCount() const { return mChunkCount; }
    uint32_t GetNumFrees() const { return mNumFrees; }
    uint32_t GetNumAllocs() const { return mNumAllocs; }
    uint32_t GetPeak() const { return mPeak; }

private:
    // A free object's first machine word links to the next free object.
    struct FreeSlot {
        FreeSlot* next;
    };
    struct Chunk {
        unsigned char* block;
        Chunk* next;
    };

    static constexpr size_t kAlign = alignof(T) > alignof(FreeSlot) ? alignof(T) : alignof(FreeSlot);
    static constexpr size_t kRawSize = sizeof(T) > sizeof(FreeSlot) ? sizeof(T) : sizeof(FreeSlot);
    static constexpr size_t kSlotSize = (kRawSize + kAlign - 1) / kAlign * kAlign;
    static_assert(kAlign <= alignof(std::max_align_t), "Pool storage comes from the general heap's alignment");

    void AddChunk() {
        const size_t blockBytes = kSlotSize * mObjectsPerChunk;
        // The allocator ends the process when memory runs out, so neither is null.
        auto* block = static_cast<unsigned char*>(MemAlloc(blockBytes));
        auto* chunk = static_cast<Chunk*>(MemAlloc(sizeof(Chunk)));
        // Address order, the last object continuing with what was free before.
        for (uint32_t i = 0; i + 1 < mObjectsPerChunk; ++i)
            reinterpret_cast<FreeSlot*>(block + i * kSlotSize)->next =
                reinterpret_cast<FreeSlot*>(block + (i + 1) * kSlotSize);
        reinterpret_cast<FreeSlot*>(block + (mObjectsPerChunk - 1) * kSlotSize)->next = mFreeHead;
        mFreeHead = reinterpret_cast<FreeSlot*>(block);
        chunk->block = block;
        chunk->next = nullptr;
        if (mLastChunk)
            mLastChunk->next = chunk;
        else
            mFirstChunk = chunk;
        mLastChunk = chunk;
        ++mChunkCount;
    }

    const Chunk* FindChunk(const void* object) const {
        const auto* p = static_cast<const unsigned char*>(object);
        for (const Chunk* chunk = mFirstChunk; chunk; chunk = chunk->next) {
            if (p >= chunk->block && p < chunk->block + kSlotSize * mObjectsPerChunk)
                return (p - chunk->block) % kSlotSize == 0 ? chunk : nullptr;
        }
        return nullptr;
    }

    Chunk* mFirstChunk = nullptr;
    Chunk* mLastChunk = nullptr;
    FreeSlot* mFreeHead = nullptr;
    uint32_t mObjectsPerChunk;
    uint32_t mCurrent = 0;
    uint32_t mChunkCount = 0;
    uint32_t mNumFrees = 0;
    uint32_t mNumAllocs = 0;
    uint32_t mPeak = 0;
};
