/*
 * Loads and releases the assets of a prefab record by reference count. Assets and dependencies are
 * listed first; the first Load then takes a handle for each asset its managers can serve and asks
 * the owner to load the dependencies, while later calls just raise the count. The Unload that
 * brings the count to zero, or a forced one, walks the same lists to give everything back. Both
 * directions go through LoadAsset, which picks the manager by asset type and keeps the resulting
 * handle in the asset itself.
 */
#include "simlib/prefab.h"

#include <strings.h>

#include "systemlib/logger.h"
#include "systemlib/processflavour.h"
#include "util/profiler.h"

namespace {

struct AssetTypeName {
    const char* name;
    uint32_t type;
};

constexpr AssetTypeName kAssetTypeNames[] = {
    {"ANIM", ASSET_ANIMATION},
    {"DYNAMIC_ANIM", ASSET_DYNAMIC_ANIMATION},
    {"ATLAS_BUILD", ASSET_ATLAS_ANIM_BUILD},
    {"SOUND", ASSET_SOUND},
    {"SOUNDPACKAGE", ASSET_SOUNDPACKAGE},
    {"IMAGE", ASSET_TEXTURE},
    {"FILE", ASSET_FILE},
    {"SHADER", ASSET_SHADER},
    {"FONT", ASSET_FONT},
    {"PKGREF", ASSET_PKGREF},
    {"ATLAS", ASSET_ATLAS},
    {"DYNAMIC_ATLAS", ASSET_DYNAMIC_ATLAS},
};

// Profiler zones of the loads, by kind.
constexpr const char* kLoadScopeNames[] = {
    "",
    "LoadAsset:ASSET_ANIMATION",
    "LoadAsset:ASSET_DYNAMIC_ANIMATION",
    "LoadAsset:ASSET_ATLAS_ANIM_BUILD",
    "LoadAsset:ASSET_SOUND",
    "LoadAsset:ASSET_SOUNDPACKAGE",
    "LoadAsset:ASSET_TEXTURE",
    "LoadAsset:ASSET_FILE",
    "LoadAsset:ASSET_SHADER",
    "LoadAsset:ASSET_FONT",
    "LoadAsset:ASSET_PKGREF",
    "LoadAsset:ASSET_ATLAS",
    "LoadAsset:ASSET_DYNAMIC_ATLAS",
};

}  // namespace

// Compares whole names without regard to case, so "image" gives ASSET_TEXTURE (6). The kinds start
// at 1, which leaves 0 free to mean no match.
uint32_t PrefabAssetTypeFromName(const char* name) {
    if (!name) return 0;
    for (const AssetTypeName& entry : kAssetTypeNames)
        if (strcasecmp(entry.name, name) == 0) return entry.type;
    return 0;
}

// The hash is built from mName, so mName must stay declared before mNameHash in the class: members
// are initialised in declaration order.
Prefab::Prefab(const char* name, int kind, const char* secondText, PrefabResourceContext* owner)
    : mName(name ? name : ""),
      mKind(kind),
      mNameHash(mName),
      mSecondText(secondText ? secondText : ""),
      mOwner(owner) {}

Prefab::~Prefab() {
    // Every load still counted holds its assets and a load of each dependency; dropping only
    // one of them would leave the rest loaded for good.
    Unload(true);
}

// An asset added while the record is loaded gets no handle from Load until the count has dropped
// to zero and risen again; an Unload before that passes over its invalid handle.
void Prefab::AddAsset(const char* typeName, const char* file, float param) {
    const uint32_t type = PrefabAssetTypeFromName(typeName);
    if (type == 0) return;
    PrefabAsset asset;
    asset.type = type;
    asset.file = file ? file : "";
    asset.param = param;
    mAssets.push_back(std::move(asset));
}

// Add dependencies before Load: Unload drops one load for each name in the list, including names
// added since.
void Prefab::AddDependency(const char* name) { mDependencies.emplace_back(name ? name : ""); }

bool Prefab::Load() {
    // The count rises before anything is loaded, so a call that comes back to this record through
    // its dependencies finds it above zero and returns instead of recursing.
    if (mLoadCount++ != 0) return false;
    // Atlas builds draw on the animations and textures of the same prefab: they come last.
    for (PrefabAsset& asset : mAssets)
        if (asset.type != ASSET_ATLAS_ANIM_BUILD) LoadAsset(asset, true);
    for (PrefabAsset& asset : mAssets)
        if (asset.type == ASSET_ATLAS_ANIM_BUILD) LoadAsset(asset, true);
    if (mOwner)
        for (const std::string& dependency : mDependencies) mOwner->LoadPrefab(dependency.c_str());
    return true;
}

bool Prefab::Unload(bool force) {
    // Keeps an unload without a load from taking the count below zero or releasing dependencies a
    // second time.
    if (mLoadCount == 0) return false;
    // With a count of 3, a plain unload leaves 2 and releases nothing; a forced one goes straight
    // to 0 and releases once, matching the single real load.
    if (force) {
        mLoadCount = 0;
    } else if (--mLoadCount != 0) {
        return false;
    }
    for (PrefabAsset& asset : mAssets) LoadAsset(asset, false);
    if (mOwner)
        for (const std::string& dependency : mDependencies) mOwner->UnloadPrefab(dependency.c_str());
    return true;
}

namespace {
// What a dedicated server never loads: atlas builds, sound banks, textures and ".fsb" files have no
// use without drawing or sound playback; their handles stay invalid.
bool IsSkippedOnServer(const PrefabAsset& asset) {
    switch (asset.type) {
        case ASSET_ATLAS_ANIM_BUILD:
        case ASSET_SOUNDPACKAGE:
        case ASSET_TEXTURE:
            return true;
        case ASSET_FILE:
            // Matches case-sensitively and anywhere in the path: "a.fsb" is skipped, "a.FSB" is
            // not.
            return asset.file.find(".fsb") != std::string::npos;
        default:
            return false;
    }
}
}  // namespace

void Prefab::LoadAsset(PrefabAsset& asset, bool load) {
    // Applies to loads alone; a later release finds the invalid handle and does nothing.
    if (load && IsDedicatedServer() && IsSkippedOnServer(asset)) {
        if (asset.type == ASSET_TEXTURE) {
            ProfileScope scope(kLoadScopeNames[asset.type], __FILE__, __LINE__);
            asset.handle = INVALID_RESOURCE_HANDLE;
        }
        return;
    }
    // Without an owner every manager is null, so the asset is left untouched at the null check
    // below.
    static const PrefabResources kNone;
    const PrefabResources& resources = mOwner ? mOwner->GetResources() : kNone;
    PrefabAssetManager* manager = nullptr;
    bool option = false;
    switch (asset.type) {
        case ASSET_ANIMATION:
            manager = resources.anim;
            break;
        case ASSET_DYNAMIC_ANIMATION:
            manager = resources.anim;
            option = true;
            break;
        case ASSET_ATLAS_ANIM_BUILD:
            manager = resources.anim;
            break;
        case ASSET_SOUND:
        case ASSET_PKGREF:
            return;
        case ASSET_SOUNDPACKAGE:
            manager = resources.soundBank;
            break;
        case ASSET_TEXTURE:
            manager = resources.texture;
            break;
        case ASSET_FILE:
            manager = resources.textFile;
            break;
        case ASSET_SHADER:
            manager = resources.effect;
            // Exactly 1 sets the option; 0.5 or 2 leaves it off.
            option = asset.param == 1.0f;
            break;
        case ASSET_FONT:
            manager = resources.font;
            break;
        case ASSET_ATLAS:
            manager = resources.atlas;
            break;
        case ASSET_DYNAMIC_ATLAS:
            manager = resources.atlas;
            option = true;
            break;
        default:
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT, "Unknown asset type in prefab %s", mName.c_str());
            return;
    }
    if (!manager) return;

    if (load) {
        ProfileScope scope(kLoadScopeNames[asset.type], __FILE__, __LINE__);
        // Overwrites the handle without releasing the old one, so loads of one asset must
        // alternate with releases, as the load count ensures.
        asset.handle = asset.type == ASSET_ATLAS_ANIM_BUILD ? manager->LoadAtlasBuild(asset.file.c_str(), asset.param)
                                                            : manager->Load(asset.file.c_str(), true, option);
    } else if (asset.handle != INVALID_RESOURCE_HANDLE) {
        // Forgotten once released, so a later release without a load in between cannot drop a
        // reference that belongs to someone else.
        manager->Release(asset.handle);
        asset.handle = INVALID_RESOURCE_HANDLE;
    }
}
