#pragma once
// Component types are created through one factory that files a pool per ComponentID. The game
// shell registers every pool at start-up; the entity manager creates components through the
// factory and gives them back at destruction. Every pool is used only under the factory's lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "simlib/component.h"
#include "systemlib/assert.h"
#include "systemlib/criticalsection.h"
#include "util/pool.h"

class IComponentPool {
public:
    virtual ~IComponentPool() = default;
    virtual cComponent* Create() = 0;
    virtual void Destroy(cComponent* component) = 0;
    virtual uint32_t GetObjectsPerChunk() const = 0;
    virtual uint32_t GetChunkCount() const = 0;
    virtual uint32_t GetLiveCount() const = 0;
};

template <class T>
class ComponentPool final : public IComponentPool {
public:
    explicit ComponentPool(uint32_t objectsPerChunk) : mPool(objectsPerChunk) {}
    cComponent* Create() override { return mPool.Allocate(); }
    void Destroy(cComponent* component) override { mPool.Free(static_cast<T*>(component)); }
    uint32_t GetObjectsPerChunk() const override { return mPool.GetObjectsPerChunk(); }
    uint32_t GetChunkCount() const override { return mPool.GetChunkCount(); }
    uint32_t GetLiveCount() const override { return mPool.GetCurrent(); }
    const Pool<T>& GetPool() const { return mPool; }

private:
    Pool<T> mPool;
};

class ComponentFactory {
public:
    ComponentFactory();
    virtual ~ComponentFactory();
    ComponentFactory(const ComponentFactory&) = delete;
    ComponentFactory& operator=(const ComponentFactory&) = delete;

    // Files a pool for T under T::kComponentID. A second registration of one id is a misuse:
    // it is reported and the first pool stays (it may already have live components).
    template <class T>
    void RegisterPool(uint32_t objectsPerChunk) {
        const uint32_t id = T::kComponentID;
        CriticalSectionLock lock(mLock);
        const size_t at = LowerBound(id);
        const bool present = at < mPools.size() && mPools[at].key == id;
        SIM_ASSERT_TEXT(!present, "mPools.find(Derived::ComponentID()) == mPools.end()");
        if (present) return;
        mPools.insert(mPools.begin() + static_cast<std::ptrdiff_t>(at),
                      Entry{id, std::make_unique<ComponentPool<T>>(objectsPerChunk)});
    }

    // A new component of the type, or null when no pool is registered for the id.
    virtual cComponent* Create(uint32_t id);
    // Gives a component back to its type's pool (which runs its destructor).
    void Destroy(cComponent* component);
    bool HasPool(uint32_t id) const;

    // What one registered pool holds, for reports and checks of the registrations.
    struct PoolStats {
        uint32_t id;
        uint32_t objectsPerChunk;
        uint32_t chunkCount;
        uint32_t liveCount;
    };
    // One entry per pool, ascending by unsigned id.
    std::vector<PoolStats> GetPoolStats() const;

private:
    struct Entry {
        uint32_t key;
        std::unique_ptr<IComponentPool> pool;
    };
    size_t LowerBound(uint32_t id) const;

    mutable CriticalSection mLock;
    std::vector<Entry> mPools;  // ascending by key
};
