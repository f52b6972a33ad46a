#include "simlib/componentfactory.h"

#include <algorithm>

ComponentFactory::ComponentFactory() = default;

// Deleting the pools checks that no component of theirs is still live.
ComponentFactory::~ComponentFactory() = default;

size_t ComponentFactory::LowerBound(uint32_t id) const {
    auto it = std::lower_bound(mPools.begin(), mPools.end(), id,
                               [](const Entry& entry, uint32_t key) { return entry.key < key; });
    return static_cast<size_t>(it - mPools.begin());
}

cComponent* ComponentFactory::Create(uint32_t id) {
    CriticalSectionLock lock(mLock);
    const size_t at = LowerBound(id);
    if (at == mPools.size() || mPools[at].key != id) return nullptr;
    return mPools[at].pool->Create();
}

void ComponentFactory::Destroy(cComponent* component) {
    if (!component) return;
    CriticalSectionLock lock(mLock);
    const uint32_t id = component->ComponentID();
    const size_t at = LowerBound(id);
    const bool found = at < mPools.size() && mPools[at].key == id;
    SIM_ASSERT_TEXT(found, "it != mPools.end()");
    // Without a pool nothing is known about the object's storage: it is left alone rather
    // than handed to a pool of another type.
    if (found) mPools[at].pool->Destroy(component);
}

bool ComponentFactory::HasPool(uint32_t id) const {
    CriticalSectionLock lock(mLock);
    const size_t at = LowerBound(id);
    return at < mPools.size() && mPools[at].key == id;
}

std::vector<ComponentFactory::PoolStats> ComponentFactory::GetPoolStats() const {
    CriticalSectionLock lock(mLock);
    std::vector<PoolStats> stats;
    stats.reserve(mPools.size());
    for (const Entry& entry : mPools)
        stats.push_back(PoolStats{entry.key, entry.pool->GetObjectsPerChunk(), entry.pool->GetChunkCount(),
                                  entry.pool->GetLiveCount()});
    return stats;
}
