#pragma once
// What the scripts ask of the game's prefab registry: registering prefab records, loading and
// unloading them by name and removing them. The default has no registry: nothing is registered,
// and loads, unloads and removals do nothing.
class Prefab;

class PrefabService {
public:
    virtual ~PrefabService() = default;
    // A new record registered under the name, for the caller to fill with its assets and
    // dependencies; null when the name is registered already (or there is no registry).
    virtual Prefab* RegisterNewPrefab(const char* name) { return nullptr; }
    // One load of the named prefab; unknown names are reported.
    virtual void LoadPrefab(const char* name) {}
    // One unload of the named prefab; unknown names are reported.
    virtual void UnloadPrefab(const char* name) {}
    // Unloads every record, whatever its load count.
    virtual void UnloadAllPrefabs() {}
    // Unloads, deletes and removes the named record; an unknown name does nothing.
    virtual void UnregisterPrefab(const char* name) {}
    // The same for every record whose name does not end in "global".
    virtual void UnregisterAllPrefabs() {}
};
