/*
 * Owns the prefab records in a list sorted by name hash, where lookups are binary searches and an
 * equal hash counts as the same prefab. Calls that load or unload find a record here and pass the
 * work on to it, and a record may come back to unload its dependencies by name. The teardown paths
 * therefore unload records while they are still in the list and delete them only afterwards.
 */
#include "gamelib/prefabmanager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gamelib/game.h"
#include "simlib/simulationlock.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"

namespace {

// The match is case-sensitive: "forest_global" and "global" pass, "Global" does not. The size test
// comes first because the subtraction would wrap round for shorter names.
bool EndsWithGlobal(const std::string& name) {
    static constexpr std::string_view kSuffix = "global";
    return name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

PrefabManager::~PrefabManager() {
    // Unloaded while all are still registered, so that no dependency is reported as undefined
    // because its record went first.
    UnloadAllPrefabs();
    mPrefabs.clear();
}

std::unique_ptr<Prefab> PrefabManager::MakePrefab(const char* name) {
    return std::make_unique<Prefab>(name, 1, "", this);
}

// For hashes 10, 20 and 30, a key of 20 gives 1, 25 gives 2 and 31 gives 3, one past the end.
// Callers therefore check both the position and the hash found there.
size_t PrefabManager::LowerBound(uint32_t hash) const {
    auto it = std::lower_bound(
        mPrefabs.begin(), mPrefabs.end(), hash,
        [](const std::unique_ptr<Prefab>& prefab, uint32_t key) { return prefab->GetNameHash().GetHash() < key; });
    return static_cast<size_t>(it - mPrefabs.begin());
}

void PrefabManager::RegisterPrefab(std::unique_ptr<Prefab> prefab) {
    if (!prefab) return;
    const uint32_t hash = prefab->GetNameHash().GetHash();
    const size_t at = LowerBound(hash);
    if (at < mPrefabs.size() && mPrefabs[at]->GetNameHash().GetHash() == hash) {
        prefab->Load();
        std::unique_ptr<Prefab> old = std::move(mPrefabs[at]);
        mPrefabs[at] = std::move(prefab);
        return;  // the old record is deleted here, after the new one took its place
    }
    mPrefabs.insert(mPrefabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(prefab));
}

Prefab* PrefabManager::FindPrefab(const char* name) const {
    const uint32_t hash = HashStringNoCase(name);
    const size_t at = LowerBound(hash);
    return at < mPrefabs.size() && mPrefabs[at]->GetNameHash().GetHash() == hash ? mPrefabs[at].get() : nullptr;
}

// A taken name gives null and leaves its record alone. The pointer returned is not owned by the
// caller and lasts until the record is replaced or unregistered.
Prefab* PrefabManager::RegisterNewPrefab(const char* name) {
    if (FindPrefab(name)) return nullptr;
    std::unique_ptr<Prefab> owned = MakePrefab(name);
    Prefab* prefab = owned.get();
    RegisterPrefab(std::move(owned));
    return prefab;
}

void PrefabManager::LoadPrefab(const char* name) {
    if (Prefab* prefab = FindPrefab(name)) {
        prefab->Load();
        return;
    }
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT, "Could not preload undefined prefab (%s)", name ? name : "");
}

void PrefabManager::UnloadPrefab(const char* name) {
    if (Prefab* prefab = FindPrefab(name)) {
        std::lock_guard<Mutex> lock(GetSimulationLock());
        prefab->Unload(false);
        return;
    }
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT, "Could not unload undefined prefab (%s)", name ? name : "");
}

void PrefabManager::UnloadAllPrefabs() {
    for (size_t i = 0; i < mPrefabs.size(); ++i) mPrefabs[i]->Unload(true);
}

void PrefabManager::Remove(size_t index) {
    // Unloaded in place: its dependencies are unloaded by name, which searches this list.
    mPrefabs[index]->Unload(true);
    // Taken out before the erase, so the record is deleted only when this function returns, and
    // the list has no empty slot by then.
    std::unique_ptr<Prefab> prefab = std::move(mPrefabs[index]);
    mPrefabs.erase(mPrefabs.begin() + static_cast<std::ptrdiff_t>(index));
}

void PrefabManager::UnregisterPrefab(const char* name) {
    const uint32_t hash = HashStringNoCase(name);
    const size_t at = LowerBound(hash);
    if (at < mPrefabs.size() && mPrefabs[at]->GetNameHash().GetHash() == hash) Remove(at);
}

void PrefabManager::UnregisterAllPrefabs() {
    // Unload them all first: a record removed early would otherwise be reported as undefined
    // when a later one unloads it as a dependency.
    for (size_t i = 0; i < mPrefabs.size(); ++i)
        if (!EndsWithGlobal(mPrefabs[i]->GetName())) mPrefabs[i]->Unload(true);
    // Runs backwards because Remove closes the gap, so positions still to be visited do not shift.
    for (size_t i = mPrefabs.size(); i-- > 0;)
        if (!EndsWithGlobal(mPrefabs[i]->GetName())) Remove(i);
}

// The returned pointer stays valid when the vector grows, since only the owning pointers move.
PrefabAssetManager* PrefabManager::Adopt(std::unique_ptr<PrefabAssetManager> adapter) {
    mAdapters.push_back(std::move(adapter));
    return mAdapters.back().get();
}
