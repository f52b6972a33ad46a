/*
 * Looks groups up by id, changes their rules, and publishes role pointers and the installed
 * manager through atomics. A rule change takes the exclusive lock, stores the rule and only then
 * refreshes the bitmaps, so two changes never interleave. Groups are freed only on destruction of
 * the manager, which lets roles and callers hold plain pointers to them.
 */
#include "maplib/tilegroupmanager.h"

#include "systemlib/assert.h"

namespace {
std::atomic<TileGroupManager*> gInstalled{nullptr};
}

TileGroupManager::TileGroupManager() = default;

TileGroupManager::~TileGroupManager() {
    TileGroupManager* self = this;
    // Clears the installed pointer only when it is this manager; a different one stays installed.
    gInstalled.compare_exchange_strong(self, nullptr);
    ClearGroups();
}

void TileGroupManager::ClearGroups() {
    std::unique_lock lock(mLock);
    // Roles are plain pointers into mGroups, so they become null before the groups are freed.
    for (auto& role : mRoles) role.store(nullptr, std::memory_order_release);
    mGroups.clear();
}

bool TileGroupManager::Exists() { return gInstalled.load(std::memory_order_acquire) != nullptr; }

TileGroup* TileGroupManager::FindLocked(uint32_t id) const {
    auto found = mGroups.find(id);
    return found == mGroups.end() ? nullptr : found->second.get();
}

const TileGroup* TileGroupManager::FindGroup(uint32_t id) const {
    std::shared_lock lock(mLock);
    return FindLocked(id);
}

uint32_t TileGroupManager::AddTileGroup(uint32_t baseId) {
    std::unique_lock lock(mLock);
    TileGroup* base = FindLocked(baseId);
    const uint32_t id = mNextGroupId++;
    // Ids only grow, so the slot is free: a group that others derive from is never replaced.
    mGroups[id].reset(new TileGroup(base));
    return id;
}

void TileGroupManager::SetValidTileRange(uint32_t id, Tile lower, Tile upper) {
    std::unique_lock lock(mLock);
    TileGroup* group = FindLocked(id);
    if (!group) return;
    const Tile oldLower = group->mLowerBound, oldUpper = group->mUpperBound;
    group->mLowerBound = lower;
    group->mUpperBound = upper;
    // The new bounds are already stored, so this pass drops tiles that left the range and keeps
    // those in both. Going from 10 ... 20 to 100 ... 130, it takes the range's claim off 10 ...
    // 20, and the next pass adds 100 ... 130.
    if (oldLower <= oldUpper) group->Refresh(oldLower, oldUpper);
    if (lower <= upper) group->Refresh(lower, upper);
    ORVU_ASSERT(group->mLowerBound <= group->mUpperBound && "Lower bound must be lower than upper bound");
}

void TileGroupManager::AddValidTile(uint32_t id, Tile tile) {
    std::unique_lock lock(mLock);
    if (TileGroup* group = FindLocked(id); group && group->mValidTiles.Set(tile, true)) group->Refresh(tile, tile);
}

void TileGroupManager::RemoveValidTile(uint32_t id, Tile tile) {
    std::unique_lock lock(mLock);
    // Takes back only the extra membership: a tile in the range or included by a base can remain a
    // member.
    if (TileGroup* group = FindLocked(id); group && group->mValidTiles.Set(tile, false)) group->Refresh(tile, tile);
}

void TileGroupManager::AddInvalidTile(uint32_t id, Tile tile) {
    std::unique_lock lock(mLock);
    if (TileGroup* group = FindLocked(id); group && group->mInvalidTiles.Set(tile, true)) group->Refresh(tile, tile);
}

void TileGroupManager::RemoveInvalidTile(uint32_t id, Tile tile) {
    std::unique_lock lock(mLock);
    if (TileGroup* group = FindLocked(id); group && group->mInvalidTiles.Set(tile, false)) group->Refresh(tile, tile);
}

void TileGroupManager::SetRoleGroup(TileRole role, uint32_t id) {
    std::unique_lock lock(mLock);
    if (TileGroup* group = FindLocked(id)) mRoles[static_cast<int>(role)].store(group, std::memory_order_release);
}

TileGroupManager& GetTileGroupManager() {
    if (TileGroupManager* installed = gInstalled.load(std::memory_order_acquire)) return *installed;
    // Built on first use and not stored in gInstalled here, so using it does not make Exists true.
    static TileGroupManager empty;
    return empty;
}

void InstallTileGroupManager(TileGroupManager* manager) { gInstalled.store(manager, std::memory_order_release); }
