#pragma once
// IndexManager<T>: a fixed number of numbered slots, each holding a key (a name hash with its
// text) and an owned object. Add takes the lowest index never used before, then the one freed
// last; Release frees a slot and deletes its object. The last index stays at the bottom of the
// free stack and is never handed out, so a manager of 256 holds at most 255 objects. The game's
// envelope registry is one.
//
// Each slot counts its releases: a holder that keeps (index, generation) learns that the object
// it meant is gone even after the index was handed out again.
#include <cstdint>
#include <memory>
#include <vector>

#include "systemlib/assert.h"

template <typename T>
class IndexManager {
public:
    static constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

    struct Key {
        uint32_t hash = 0;
        const char* text = nullptr;  // not owned; may be null
    };

    explicit IndexManager(uint32_t maxIndices) : mMaxNumIndices(maxIndices), mSlots(maxIndices) {
        // Stacked so that index 0 is on top.
        mFreeIndices.reserve(maxIndices);
        for (uint32_t i = maxIndices; i-- > 0;) mFreeIndices.push_back(i);
    }
    IndexManager(const IndexManager&) = delete;
    IndexManager& operator=(const IndexManager&) = delete;

    // The object's index. With every slot taken the add is reported, the object deleted and
    // kInvalidIndex returned.
    uint32_t Add(const Key& key, T* object) {
        ORVU_ASSERT_TEXT(mFreeIndices.size() > 1, "mFreeIndex > 0");
        if (mFreeIndices.size() <= 1) {
            delete object;
            return kInvalidIndex;
        }
        const uint32_t index = mFreeIndices.back();
        mFreeIndices.pop_back();
        mSlots[index].key = key;
        mSlots[index].object.reset(object);
        mSlots[index].used = true;
        return index;
    }

    // Frees the slot and deletes its object. An index out of range is reported; a free slot is
    // left as it is (its index is on the free stack already).
    void Release(uint32_t index) {
        ORVU_ASSERT_TEXT(index < mMaxNumIndices, "index < mMaxNumIndices");
        if (index >= mMaxNumIndices || !mSlots[index].used) return;
        const uint32_t generation = mSlots[index].generation + 1;
        mSlots[index] = Slot{};
        mSlots[index].generation = generation;
        mFreeIndices.push_back(index);
    }

    // Null for a free slot or an index out of range.
    T* Get(uint32_t index) const { return index < mMaxNumIndices ? mSlots[index].object.get() : nullptr; }
    // The slot's key; an empty key for a free slot or an index out of range.
    Key GetKey(uint32_t index) const { return index < mMaxNumIndices ? mSlots[index].key : Key{}; }
    // How many times the slot was released; 0 out of range.
    uint32_t GetGeneration(uint32_t index) const { return index < mMaxNumIndices ? mSlots[index].generation : 0; }
    // The lowest slot in use whose key has the hash; kInvalidIndex when none has.
    uint32_t FindByHash(uint32_t hash) const {
        for (uint32_t i = 0; i < mMaxNumIndices; ++i)
            if (mSlots[i].used && mSlots[i].key.hash == hash) return i;
        return kInvalidIndex;
    }
    uint32_t GetMaxIndices() const { return mMaxNumIndices; }
    // Objects that can still be added.
    uint32_t GetFreeCount() const { return static_cast<uint32_t>(mFreeIndices.size()) - (mFreeIndices.empty() ? 0 : 1); }

private:
    struct Slot {
        Key key;
        std::unique_ptr<T> object;
        bool used = false;
        uint32_t generation = 0;
    };

    uint32_t mMaxNumIndices;
    std::vector<Slot> mSlots;
    std::vector<uint32_t> mFreeIndices;  // a stack
};
