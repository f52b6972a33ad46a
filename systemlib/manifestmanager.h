#pragma once
// For each loaded mod, the set of hashes of every file path in it, so that scripts can ask
// whether a mod holds an optional file without asking the disk. The set comes from the mod's own
// "mod.manifest" when it ships one, else from a manifest the engine writes into
// "../cached_mod_manifests" and reuses while the mod's version text is unchanged.
//
// Manifest file ("MNFS"), little-endian: magic 'M','N','F','S'; format version (written as 1);
// file count; one 32-bit path hash per file. Beside a cached manifest lies its ".version" file
// holding the mod's version text exactly, with no line end.
//
// Paths are relative to the mod folder with "/" between folders ("\" is read as "/"), hashed
// without regard to letter case. The simulation's and the world generator's scripts use the
// manager from their own threads: every operation takes the manager's lock.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct lua_State;

class ManifestManager {
public:
    using FileSet = std::unordered_set<uint32_t>;
    static constexpr const char* kCachedManifestFolder = "../cached_mod_manifests";

    // Publishes the instance.
    ManifestManager();
    virtual ~ManifestManager();
    ManifestManager(const ManifestManager&) = delete;
    ManifestManager& operator=(const ManifestManager&) = delete;

    // Loads the mod's file set; true when loaded now or already. A mod name that is not one plain
    // folder name is refused.
    bool LoadModManifest(const std::string& modName, const std::string& version);
    void UnloadModManifest(const std::string& modName);
    // True when the mod has no file set; otherwise whether the set holds the path.
    bool FileExistsInMod(const std::string& modName, const std::string& path);
    // Adds the path to the mod's set when it has one.
    void AddFileToModManifest(const std::string& modName, const std::string& path);

    void RemoveModManifest(uint32_t modHash);
    bool ContainsFile(uint32_t modHash, uint32_t pathHash);
    void AddFile(uint32_t modHash, uint32_t pathHash);
    bool HasManifest(uint32_t modHash);

    // Reads a manifest into set (emptied first); with an expected version, its ".version" file
    // must hold exactly that text. Reads go through the file layer.
    static bool ReadManifest(const std::string& path, FileSet& set, const std::string& expectedVersion);
    // The file set of a manifest's bytes (set emptied first); false when they are no manifest.
    static bool ParseManifest(const uint8_t* data, size_t size, FileSet& set);
    // The manifest bytes of the paths (relative to the mod folder).
    static std::vector<uint8_t> EncodeManifest(const std::vector<std::string>& paths);
    // Writes the manifest of every file under the mod folder, and its version file, with write
    // streams of the file layer.
    static bool WriteManifest(const std::string& modFolder, const std::string& manifestPath,
                              const std::string& version);
    // The store's install folder of an installed "workshop-<id>" mod, else "../mods/" + name.
    static std::string ResolveModFolder(const std::string& modName);
    static uint32_t HashModPath(const std::string& path);
    // Makes the global script object "ManifestManager" in the state. Defined with the script
    // bindings (simlib), which are the only callers.
    static void RegisterLuaGlobal(lua_State* L);

private:
    std::mutex mLock;
    std::unordered_map<uint32_t, FileSet> mManifests;
};

// The published instance; null before the application made it.
ManifestManager* GetManifestManager();
