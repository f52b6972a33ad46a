#pragma once
// The one process-wide table of tile groups. The engine hard-codes no tile type: the scripts
// define groups here, give six of them a role (land, ocean, transparent ocean, impassable,
// invalid, noise) and name three special tiles, and every native part that must know what a
// tile means asks this manager.
//
// The game's script state and the world-generation thread's configure the same manager while
// the map, the renderers and world generation query it. Configuration is serialised by a lock;
// queries take none and allocate nothing: they read atomically published roles, special tiles
// and group bitmaps (see TileGroup), so each answer is the one from before or after a change
// made at the same moment on another thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "maplib/tile.h"
#include "maplib/tilegroup.h"

struct lua_State;

enum class TileRole : uint8_t { Land, Ocean, TransparentOcean, Impassable, Invalid, Noise };
inline constexpr int kTileRoleCount = 6;

class TileGroupManager {
public:
    TileGroupManager();
    // Deletes every group; uninstalls itself when it is the installed manager.
    virtual ~TileGroupManager();
    TileGroupManager(const TileGroupManager&) = delete;
    TileGroupManager& operator=(const TileGroupManager&) = delete;

    // --- Queries: any thread; false while the role has no group ---
    bool IsRoleTile(TileRole role, Tile tile) const {
        const TileGroup* group = mRoles[static_cast<int>(role)].load(std::memory_order_acquire);
        return group && group->Contains(tile);
    }
    bool IsLandTile(Tile tile) const { return IsRoleTile(TileRole::Land, tile); }
    bool IsOceanTile(Tile tile) const { return IsRoleTile(TileRole::Ocean, tile); }
    bool IsTransparentOceanTile(Tile tile) const { return IsRoleTile(TileRole::TransparentOcean, tile); }
    bool IsImpassableTile(Tile tile) const { return IsRoleTile(TileRole::Impassable, tile); }
    bool IsInvalidTile(Tile tile) const { return IsRoleTile(TileRole::Invalid, tile); }
    bool IsNoiseTile(Tile tile) const { return IsRoleTile(TileRole::Noise, tile); }

    Tile GetInvalidTile() const { return mInvalidTile.load(std::memory_order_acquire); }
    Tile GetDefaultImpassableTile() const { return mDefaultImpassableTile.load(std::memory_order_acquire); }
    Tile GetFakeGroundTile() const { return mFakeGroundTile.load(std::memory_order_acquire); }

    // The group with that id, or null. Groups live as long as the manager, so callers may keep
    // the pointer and ask it directly.
    const TileGroup* FindGroup(uint32_t id) const;

    // True while an installed manager exists (see InstallTileGroupManager).
    static bool Exists();

    // Stores the script object "TileGroupManager" as the global of that name: a handle through
    // which the state's scripts configure the installed manager. Defined with the script
    // bindings (simlib), which every script state links.
    static void RegisterLuaGlobal(lua_State* L);

    // --- Configuration: an id that names no group makes each of these do nothing ---
    // A new group with range [0, 0], no extra or excluded tiles, and the group baseId as its
    // base (none when no group has that id; 0 never names one). Ids start at 1 and are never
    // reused.
    uint32_t AddTileGroup(uint32_t baseId);
    // Both bounds are stored; a lower bound above the upper one is reported and the range then
    // holds no tile.
    void SetValidTileRange(uint32_t id, Tile lower, Tile upper);
    void AddValidTile(uint32_t id, Tile tile);
    void RemoveValidTile(uint32_t id, Tile tile);
    void AddInvalidTile(uint32_t id, Tile tile);
    void RemoveInvalidTile(uint32_t id, Tile tile);
    // The role refers to the group from now on; an id that names no group keeps the role's
    // previous group. One group may hold several roles.
    void SetRoleGroup(TileRole role, uint32_t id);
    void SetInvalidTile(Tile tile) { mInvalidTile.store(tile, std::memory_order_release); }
    void SetDefaultImpassableTile(Tile tile) { mDefaultImpassableTile.store(tile, std::memory_order_release); }
    void SetFakeGroundTile(Tile tile) { mFakeGroundTile.store(tile, std::memory_order_release); }

private:
    TileGroup* FindLocked(uint32_t id) const;
    void ClearGroups();

    mutable std::shared_mutex mLock;  // held exclusively by configuration, shared by FindGroup
    uint32_t mNextGroupId = 1;
    std::unordered_map<uint32_t, std::unique_ptr<TileGroup>> mGroups;
    std::atomic<const TileGroup*> mRoles[kTileRoleCount] = {};
    std::atomic<Tile> mInvalidTile{0};
    std::atomic<Tile> mDefaultImpassableTile{0};
    std::atomic<Tile> mFakeGroundTile{0};
};

// Never null: the installed manager, or until one is installed a process-wide one with no
// groups, whose every query answers false and whose special tiles are 0.
TileGroupManager& GetTileGroupManager();
// The application installs its manager at start-up, before any script runs, and null at
// shutdown; tests install their own.
void InstallTileGroupManager(TileGroupManager* manager);
