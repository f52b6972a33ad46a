#pragma once
// The game's registry of prefab records, sorted by name hash. It is also the resource context
// of every record it holds: it hands them the game's resource managers and loads and unloads
// their dependencies by name. The scripts reach it as the game's prefab service
// (simlib/prefabservice.h).
#include <memory>
#include <vector>

#include "simlib/prefab.h"
#include "simlib/prefabservice.h"

class PrefabManager : public PrefabResourceContext, public PrefabService {
public:
    PrefabManager() = default;
    // Deletes every record (each releases what it still holds).
    ~PrefabManager() override;
    PrefabManager(const PrefabManager&) = delete;
    PrefabManager& operator=(const PrefabManager&) = delete;

    // The game shell fills these in as its managers come up.
    PrefabResources& Resources() { return mResources; }
    const PrefabResources& GetResources() const override { return mResources; }

    // A record for a prefab the scripts register (kind 1, no second text), made with this
    // registry as its context. Not yet registered.
    std::unique_ptr<Prefab> MakePrefab(const char* name);
    // Inserts in name-hash order. A record with the same hash is replaced: the new one is
    // counted as loaded once and the old one deleted.
    void RegisterPrefab(std::unique_ptr<Prefab> prefab);
    Prefab* FindPrefab(const char* name) const;
    Prefab* RegisterNewPrefab(const char* name) override;

    // One load of the named prefab; logs "Could not preload undefined prefab (%s)" for an
    // unknown name.
    void LoadPrefab(const char* name) override;
    // One unload, under the global simulation lock; logs "Could not unload undefined prefab
    // (%s)" for an unknown name.
    void UnloadPrefab(const char* name) override;
    void UnloadAllPrefabs() override;
    void UnregisterPrefab(const char* name) override;
    void UnregisterAllPrefabs() override;

    size_t GetPrefabCount() const { return mPrefabs.size(); }

    // Keeps a manager adapter the resources point at for as long as the registry lives (longer
    // than every record); returns it.
    PrefabAssetManager* Adopt(std::unique_ptr<PrefabAssetManager> adapter);

private:
    // The position of the first record whose hash is not below the given one.
    size_t LowerBound(uint32_t hash) const;
    // Removes the record at the position after unloading it completely, then deletes it.
    void Remove(size_t index);

    std::vector<std::unique_ptr<PrefabAssetManager>> mAdapters;
    PrefabResources mResources;
    std::vector<std::unique_ptr<Prefab>> mPrefabs;  // ascending by name hash
};
