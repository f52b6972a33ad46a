#pragma once
// The cluster slots of the user storage folder as the scripts manage them: listing saved slots
// and world presets, copying a cluster between slots and between its two forms (shard folders
// "Master/", "Caves/" or the archives "Master.zip", "Caves.zip"), and moving a cluster between a
// local slot and a cloud slot (above CLOUD_SAVES_SAVE_OFFSET).
//
// A cluster folder is PersistentStorage::GetClusterPath of its slot: "Cluster_" + slot under the
// user storage path, or its folder in the cloud saves for a cloud slot.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ClusterSlots {

inline constexpr char kClusterIni[] = "cluster.ini";
inline constexpr uint64_t kMinimumFreeSpaceMB = 100;

bool IsCloudSlot(int32_t slot);
// The slot's cluster folder with the user storage path in front and no trailing "/".
std::string SlotFolder(int32_t slot);

// Every slot with a master world (files under "Master/", or a "Master.zip"), mapped to whether it
// also has a caves world. Local "Cluster_<digits>" folders and the cloud slots are both listed.
std::map<int32_t, bool> ListSaveSlots();

// Names, without their extension, of the "CUSTOM_" presets in the client's "world_presets/":
// settings presets (".wsp") and world-generation presets (".wgp"), in listing order.
void ListUserPresets(std::vector<std::string>& settingsPresets, std::vector<std::string>& worldgenPresets);

// Replaces the contents of the target cluster folder with a copy of the source cluster, its shards
// zipped or as folders. Everything else in the cluster folder is copied as it is; the copy fails
// without "cluster.ini". Both folders are given without a trailing "/".
bool CopyCluster(const std::string& source, const std::string& target, bool zipped);

// Moves a cluster between a local and a cloud slot (zipped in the cloud, or when zip is set).
// The slot it ended in; -1 when the copy failed (the target is removed, the source kept); nothing
// when the cloud id could not be written or both slots name the same folder.
std::optional<int32_t> ConvertSlotToCloudOrLocal(int32_t slot, int32_t target, bool zip);

// Copies a cluster to another slot under a new cluster_cloud_id. False, with the target removed,
// when the copy failed; false with nothing touched when both slots name the same folder.
bool DuplicateSlot(int32_t slot, int32_t target, bool zip);

// Creates the folders of "Cluster_<slot>/Master/save/shardindex" under the user storage path.
bool EnsureShardIndexPathExists(int32_t slot);

// Copies the client's "session/<name>" folder into the slot's master save folder. The name must
// be a single plain folder name.
bool CopyLegacySessionToSlot(int32_t slot, const std::string& name);

// At least kMinimumFreeSpaceMB on the volume of the user storage folder; true when that cannot be
// told (a failure only costs the warning the scripts would show).
bool HasEnoughFreeDiskSpace();
bool IsEnoughFreeSpace(uint64_t bytes);

}  // namespace ClusterSlots
