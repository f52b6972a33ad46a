#pragma once
// A prefab record: the resource files a registered prefab needs and the prefabs it depends on,
// loaded on its first load and released on its last unload, so that assets shared by many
// prefabs load once. The records live in the game's registry (PrefabManager), which is also the
// resource context each record loads through.
#include <cstdint>
#include <string>
#include <vector>

#include "util/hashedstring.h"
#include "util/resourcemanager.h"

// Asset kinds, as named by the scripts (case does not matter).
enum PrefabAssetType : uint32_t {
    ASSET_ANIMATION = 1,          // "ANIM"
    ASSET_DYNAMIC_ANIMATION = 2,  // "DYNAMIC_ANIM"
    ASSET_ATLAS_ANIM_BUILD = 3,   // "ATLAS_BUILD"
    ASSET_SOUND = 4,              // "SOUND": loads nothing
    ASSET_SOUNDPACKAGE = 5,       // "SOUNDPACKAGE"
    ASSET_TEXTURE = 6,            // "IMAGE"
    ASSET_FILE = 7,               // "FILE"
    ASSET_SHADER = 8,             // "SHADER"
    ASSET_FONT = 9,               // "FONT"
    ASSET_PKGREF = 10,            // "PKGREF": loads nothing
    ASSET_ATLAS = 11,             // "ATLAS"
    ASSET_DYNAMIC_ATLAS = 12,     // "DYNAMIC_ATLAS"
};

// The kind of a script type name; 0 for a name that is not a kind.
uint32_t PrefabAssetTypeFromName(const char* name);

// A resource manager as a prefab uses it: load by file name (a handle, or
// INVALID_RESOURCE_HANDLE) and drop one reference of a handle.
class PrefabAssetManager {
public:
    virtual ~PrefabAssetManager() = default;
    virtual ResourceHandle Load(const char* file, bool report, bool option) = 0;
    virtual void Release(ResourceHandle handle) = 0;
    // The animation manager's atlas-based builds; other managers have none.
    virtual ResourceHandle LoadAtlasBuild(const char* file, float param) { return INVALID_RESOURCE_HANDLE; }
};

// Serves a prefab from any manager with the resource-manager operations: Load and Release, or
// the texture manager's LoadTexture and ReleaseTexture, plus LoadAtlasBuild when it has one.
template <class Manager>
class PrefabAssetsOf final : public PrefabAssetManager {
public:
    explicit PrefabAssetsOf(Manager& manager) : mManager(manager) {}

    ResourceHandle Load(const char* file, bool report, bool option) override {
        if constexpr (requires { mManager.LoadTexture(file); })
            return mManager.LoadTexture(file);
        else
            return mManager.Load(file, report, option);
    }
    void Release(ResourceHandle handle) override {
        if constexpr (requires { mManager.ReleaseTexture(handle); })
            mManager.ReleaseTexture(handle);
        else
            mManager.Release(handle);
    }
    ResourceHandle LoadAtlasBuild(const char* file, float param) override {
        if constexpr (requires { mManager.LoadAtlasBuild(file, param); })
            return mManager.LoadAtlasBuild(file, param);
        else
            return INVALID_RESOURCE_HANDLE;
    }

private:
    Manager& mManager;
};

// The managers a prefab's assets come from; any may be null (a headless process has no
// renderer, a tool no sound), and its kinds then load and release nothing.
struct PrefabResources {
    PrefabAssetManager* anim = nullptr;  // animations, dynamic animations, atlas builds
    PrefabAssetManager* soundBank = nullptr;
    PrefabAssetManager* texture = nullptr;  // the renderer's
    PrefabAssetManager* effect = nullptr;   // the renderer's; releases after the frame delay
    PrefabAssetManager* font = nullptr;     // the renderer's
    PrefabAssetManager* textFile = nullptr;
    PrefabAssetManager* atlas = nullptr;
};

// What a record is made with: the registry that holds it.
class PrefabResourceContext {
public:
    virtual ~PrefabResourceContext() = default;
    virtual const PrefabResources& GetResources() const = 0;
    // One load or unload of the named prefab; unknown names are logged by the registry.
    virtual void LoadPrefab(const char* name) = 0;
    virtual void UnloadPrefab(const char* name) = 0;
};

struct PrefabAsset {
    uint32_t type = 0;
    std::string file;
    float param = 0.0f;
    // While loaded; INVALID_RESOURCE_HANDLE before the first load and after each release.
    ResourceHandle handle = INVALID_RESOURCE_HANDLE;
};

class Prefab {
public:
    // kind and secondText are kept with the record (scripts register kind 1 and "").
    Prefab(const char* name, int kind, const char* secondText, PrefabResourceContext* owner);
    // Releases every load still held, however many there were.
    ~Prefab();
    Prefab(const Prefab&) = delete;
    Prefab& operator=(const Prefab&) = delete;

    // Appends an asset of a known kind; any other type name adds nothing.
    void AddAsset(const char* typeName, const char* file, float param);
    void AddDependency(const char* name);

    // True when this call loaded the assets and dependencies (the first load).
    bool Load();
    // True when this call released them: the last unload, or a forced one that drops every load.
    bool Unload(bool force);
    // Loads (true) or releases (false) one asset.
    void LoadAsset(PrefabAsset& asset, bool load);

    const std::string& GetName() const { return mName; }
    const HashedString& GetNameHash() const { return mNameHash; }
    int GetKind() const { return mKind; }
    const std::string& GetSecondText() const { return mSecondText; }
    int32_t GetLoadCount() const { return mLoadCount; }
    const std::vector<PrefabAsset>& GetAssets() const { return mAssets; }
    const std::vector<std::string>& GetDependencies() const { return mDependencies; }

private:
    std::string mName;
    int mKind;
    HashedString mNameHash;
    std::string mSecondText;
    std::vector<PrefabAsset> mAssets;
    int32_t mLoadCount = 0;
    PrefabResourceContext* mOwner;
    std::vector<std::string> mDependencies;
};
