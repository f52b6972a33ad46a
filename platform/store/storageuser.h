#pragma once
// The store user of a client storage. Without store settings (or with settings that sign nobody
// in) nobody is signed in to the local store stand-in, yet each client storage plays as a user of
// its own: a store id made for the storage on first use and kept in it, so that two clients on one
// machine or one network are two players. The id has the layout of an individual account
// (universe 1, type 1, instance 1) with a random non-zero account number.
#include <cstdint>
#include <string>

// The file in the storage root (PersistentStorage::GetStorageRoot) that keeps the id.
inline constexpr const char* kStorageUserIdFile = "store_user_id";

// The id kept in the storage root, made and written there when it has none (or none readable); a
// storage that cannot be written gives a new id each time. 0 only when no random number could be
// drawn.
uint64_t LoadOrMakeStorageUserId(const std::string& storageRoot);

// The id of the process's storage, read or made once per storage root. 0 for the dedicated server
// (its identity is the cluster owner's) and for a process without storage.
uint64_t GetStorageUserId();
