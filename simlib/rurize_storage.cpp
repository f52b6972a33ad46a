// RurIze: persistent data strings, the save text, save slots and storage folders.
#include <climits>
#include <string>
#include <string_view>

#include "simlib/clusterslots.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/persistentdata.h"
#include "simlib/rurize_methods.h"
#include "systemlib/desktopshell.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "util/compressedstring.h"

namespace {

using Method = SimLuaProxy::Method;

// A callback argument counts only when it is a function: a registry reference to it, else none.
int OptionalCallback(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return LUA_REFNIL;
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// What one storage operation reported; the storage completes before it returns.
struct StorageResult {
    bool success = false;
    std::string data;

    static void Record(void* target, bool success, const char* path, const uint8_t* data, int32_t size,
                       int32_t userValue, void* userContext) {
        auto* result = static_cast<StorageResult*>(target);
        result->success = success;
        if (data && size > 0) result->data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    }
    StorageCallback Callback() { return StorageCallback{this, &StorageResult::Record}; }
};

// Runs op(storage, callback) when the storage exists (a failure otherwise) and hands the outcome
// to the script's callback.
template <class Op>
StorageResult RunStorage(Op op) {
    StorageResult result;
    if (PersistentStorage* storage = GetPersistentStorage()) {
        StorageCallback callback = result.Callback();
        op(*storage, &callback);
    } else {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Trying to use file system too early!");
    }
    return result;
}

void DeliverSuccess(SimLuaProxy& self, int ref, const StorageResult& result) {
    self.DeliverCallback(ref, [&](lua_State* L) {
        lua_pushboolean(L, result.success);
        return 1;
    });
}

void DeliverRead(SimLuaProxy& self, int ref, const StorageResult& result) {
    self.DeliverCallback(ref, [&](lua_State* L) {
        lua_pushboolean(L, result.success);
        PushText(L, result.success ? DecodePersistentData(result.data) : std::string());
        return 2;
    });
}

// The arguments from `index` on: data, then an optional compress flag (only when it is a boolean)
// and the callback. Returns the wrapped text; ref receives the callback.
std::string ReadWriteArguments(lua_State* L, int index, int& ref) {
    std::string_view data = CheckText(L, index);
    bool compress = false;
    int callbackIndex = index + 1;
    if (lua_type(L, callbackIndex) == LUA_TBOOLEAN) {
        compress = luaL_checkboolean(L, callbackIndex);
        ++callbackIndex;
    }
    std::string text = EncodePersistentData(data, compress);
    ref = OptionalCallback(L, callbackIndex);
    return text;
}

// The shard argument: nil for none.
const char* OptionalShard(lua_State* L, int index) {
    return lua_isnil(L, index) ? nullptr : luaL_checkstring(L, index);
}

uint32_t CheckSlot(lua_State* L, int index) { return static_cast<uint32_t>(CheckInt32(L, index)); }

// Hands a wrapped text to a storage write; a text beyond the storage's sizes, or one the codec
// refused (empty), fails like a write. A save refused here or for want of a storage never reaches
// the storage's own count of failed saves (a shutdown's), so it is counted here.
template <class Write>
StorageResult WriteText(const std::string& text, Write write) {
    const bool refused = text.empty() || text.size() > static_cast<size_t>(INT32_MAX);
    if (refused || !GetPersistentStorage()) PersistentStorage::CountFailedSave();
    if (refused) return StorageResult{};
    return RunStorage([&](PersistentStorage& storage, const StorageCallback* callback) {
        write(storage, static_cast<int32_t>(text.size()), callback);
    });
}

// --- Persistent data strings ---

// SetPersistentString(name, data, compress?, callback?)
// The name stays the argument's own text: a copy would be skipped by the longjmp of a refused
// data argument and never freed.
int SetPersistentString(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    int ref = LUA_REFNIL;
    const std::string text = ReadWriteArguments(L, 2, ref);
    StorageResult result = WriteText(text, [&](PersistentStorage& storage, int32_t size, const StorageCallback* cb) {
        storage.SetPersistentString(PersistentStorage::GetClientSavePath(), name, text.data(), size, cb, 0, nullptr);
    });
    DeliverSuccess(self, ref, result);
    return 0;
}

// SetPersistentStringInClusterSlot(slot, shard | nil, name, data, compress?, callback?)
int SetPersistentStringInClusterSlot(SimLuaProxy& self, lua_State* L) {
    const uint32_t slot = CheckSlot(L, 1);
    const char* shard = OptionalShard(L, 2);
    const char* name = luaL_checkstring(L, 3);
    int ref = LUA_REFNIL;
    const std::string text = ReadWriteArguments(L, 4, ref);
    StorageResult result = WriteText(text, [&](PersistentStorage& storage, int32_t size, const StorageCallback* cb) {
        storage.SetPersistentStringInClusterSlot(slot, shard, name, text.data(), size, cb, 0, nullptr);
    });
    DeliverSuccess(self, ref, result);
    return 0;
}

// GetPersistentString(name, callback?) -> callback(success, text)
int GetPersistentString(SimLuaProxy& self, lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    const int ref = OptionalCallback(L, 2);
    StorageResult result = RunStorage([&](PersistentStorage& storage, const StorageCallback* callback) {
        storage.GetPersistentString(PersistentStorage::GetClientSavePath(), name, callback, 0, nullptr);
    });
    DeliverRead(self, ref, result);
    return 0;
}

// GetPersistentStringInClusterSlot(slot, shard | nil, name, callback?) -> callback(success, text)
int GetPersistentStringInClusterSlot(SimLuaProxy& self, lua_State* L) {
    const uint32_t slot = CheckSlot(L, 1);
    const char* shard = OptionalShard(L, 2);
    const std::string name = luaL_checkstring(L, 3);
    const int ref = OptionalCallback(L, 4);
    StorageResult result = RunStorage([&](PersistentStorage& storage, const StorageCallback* callback) {
        storage.GetPersistentStringInClusterSlot(slot, shard, name, callback, 0, nullptr);
    });
    DeliverRead(self, ref, result);
    return 0;
}

// ErasePersistentString(name, callback?) -> callback(success)
int ErasePersistentString(SimLuaProxy& self, lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    const int ref = OptionalCallback(L, 2);
    StorageResult result = RunStorage([&](PersistentStorage& storage, const StorageCallback* callback) {
        storage.ErasePersistentString(PersistentStorage::GetClientSavePath(), name, callback, 0, nullptr);
    });
    DeliverSuccess(self, ref, result);
    return 0;
}

// CheckPersistentStringExists(name, callback?) -> callback(exists)
int CheckPersistentStringExists(SimLuaProxy& self, lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    const int ref = OptionalCallback(L, 2);
    StorageResult result = RunStorage([&](PersistentStorage& storage, const StorageCallback* callback) {
        storage.CheckPersistentStringExists(PersistentStorage::GetClientSavePath(), name, callback, 0, nullptr);
    });
    DeliverSuccess(self, ref, result);
    return 0;
}

// DecodeOrvuData(text) -> text
int DecodeOrvuData(SimLuaProxy& self, lua_State* L) {
    PushText(L, DecodePersistentData(CheckText(L, 1)));
    return 1;
}

// ZipAndEncodeString(text) -> text
int ZipAndEncodeString(SimLuaProxy& self, lua_State* L) {
    PushText(L, CompressString(CheckText(L, 1)));
    return 1;
}

// DecodeAndUnzipString(text) -> text
int DecodeAndUnzipString(SimLuaProxy& self, lua_State* L) {
    const std::string_view packed = CheckText(L, 1);
    std::string text;
    DecompressString(packed, text);
    PushText(L, text);
    return 1;
}

// LoadUserFile(path) -> text | nothing
int LoadUserFileMethod(SimLuaProxy& self, lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    std::string text;
    if (!LoadUserFile(path, PersistentStorage::GetRootSetting(), text)) return 0;
    PushText(L, text);
    return 1;
}

// --- The save text ---

// InitSaveString()
int InitSaveString(SimLuaProxy& self, lua_State* L) { return self.mSaveData.InitSaveString(L); }
// AppendSaveString(text)
int AppendSaveString(SimLuaProxy& self, lua_State* L) { return self.mSaveData.AppendSaveString(L); }
// RemoveLastCommaSaveString()
int RemoveLastCommaSaveString(SimLuaProxy& self, lua_State* L) { return self.mSaveData.RemoveLastComma(L); }
// FinalizeSaveString()
int FinalizeSaveString(SimLuaProxy& self, lua_State* L) { return self.mSaveData.FinalizeSaveString(L); }

// GetSaveString(compress?) -> text | nil
int GetSaveString(SimLuaProxy& self, lua_State* L) {
    // After the text was taken (or before any was begun) there is none to give.
    if (!self.mSaveData.HasBuffer()) {
        lua_pushnil(L);
        return 1;
    }
    return self.mSaveData.GetSaveString(L);
}

// --- Save slots and storage folders ---

// GetSaveFiles() -> {[slot] = hasCaves}
int GetSaveFiles(SimLuaProxy& self, lua_State* L) {
    const std::map<int32_t, bool> slots = ClusterSlots::ListSaveSlots();
    lua_createtable(L, 0, static_cast<int>(slots.size()));
    for (const auto& [slot, hasCaves] : slots) {
        lua_pushboolean(L, hasCaves);
        lua_rawseti(L, -2, slot);
    }
    return 1;
}

void PushNameList(lua_State* L, const std::vector<std::string>& names) {
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        PushText(L, names[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// GetUserPresetFiles() -> {settings names}, {worldgen names}
int GetUserPresetFiles(SimLuaProxy& self, lua_State* L) {
    std::vector<std::string> settings, worldgen;
    ClusterSlots::ListUserPresets(settings, worldgen);
    PushNameList(L, settings);
    PushNameList(L, worldgen);
    return 2;
}

// GetNextCloudSaveSlot() -> slot | -1
int GetNextCloudSaveSlot(SimLuaProxy& self, lua_State* L) {
    // Without a store there are no cloud slots.
    CloudSaveService* cloud = GetCloudSaveService();
    lua_pushnumber(L, cloud ? cloud->GetNextFreeCloudSlot() : -1);
    return 1;
}

// GetFolderForCloudSaveSlot(slot) -> folder
int GetFolderForCloudSaveSlot(SimLuaProxy& self, lua_State* L) {
    const int32_t slot = CheckInt32(L, 1);
    CloudSaveService* cloud = GetCloudSaveService();
    PushText(L, cloud ? cloud->GetClusterFolder(slot) : std::string());
    return 1;
}

// ConvertSlotToCloudOrLocal(slot, target, zip?) -> slot | nothing
int ConvertSlotToCloudOrLocal(SimLuaProxy& self, lua_State* L) {
    const int32_t slot = CheckInt32(L, 1);
    const int32_t target = CheckInt32(L, 2);
    const bool zip = luaL_optboolean(L, 3, 0);
    std::optional<int32_t> result = ClusterSlots::ConvertSlotToCloudOrLocal(slot, target, zip);
    if (!result) return 0;
    lua_pushnumber(L, *result);
    return 1;
}

// DuplicateSlot(slot, target, zip?) -> bool
int DuplicateSlot(SimLuaProxy& self, lua_State* L) {
    const int32_t slot = CheckInt32(L, 1);
    const int32_t target = CheckInt32(L, 2);
    const bool zip = luaL_optboolean(L, 3, 0);
    lua_pushboolean(L, ClusterSlots::DuplicateSlot(slot, target, zip));
    return 1;
}

// EnsureShardIndexPathExists(slot) -> bool
int EnsureShardIndexPathExists(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, ClusterSlots::EnsureShardIndexPathExists(CheckInt32(L, 1)));
    return 1;
}

// CopyLegacySessionToSlot(slot, session) -> bool
int CopyLegacySessionToSlot(SimLuaProxy& self, lua_State* L) {
    const int32_t slot = CheckInt32(L, 1);
    lua_pushboolean(L, ClusterSlots::CopyLegacySessionToSlot(slot, luaL_checkstring(L, 2)));
    return 1;
}

// OpenDocumentsFolder()
int OpenDocumentsFolder(SimLuaProxy& self, lua_State* L) {
    OpenInFileBrowser(PersistentStorage::GetUserStoragePath());
    return 0;
}

// OpenSaveFolder(slot)
int OpenSaveFolder(SimLuaProxy& self, lua_State* L) {
    const std::string folder = ClusterSlots::SlotFolder(CheckInt32(L, 1));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Save Folder: %s", folder.c_str());
    OpenInFileBrowser(folder);
    return 0;
}

// HasEnoughFreeDiskSpace() -> bool
int HasEnoughFreeDiskSpace(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, ClusterSlots::HasEnoughFreeDiskSpace());
    return 1;
}

const Method kMethods[] = {
    {"DecodeOrvuData", &DecodeOrvuData},
    {"ZipAndEncodeString", &ZipAndEncodeString},
    {"DecodeAndUnzipString", &DecodeAndUnzipString},
    {"LoadUserFile", &LoadUserFileMethod},
    {"GetPersistentString", &GetPersistentString},
    {"SetPersistentString", &SetPersistentString},
    {"ErasePersistentString", &ErasePersistentString},
    {"CheckPersistentStringExists", &CheckPersistentStringExists},
    {"GetPersistentStringInClusterSlot", &GetPersistentStringInClusterSlot},
    {"SetPersistentStringInClusterSlot", &SetPersistentStringInClusterSlot},
    {"InitSaveString", &InitSaveString},
    {"AppendSaveString", &AppendSaveString},
    {"RemoveLastCommaSaveString", &RemoveLastCommaSaveString},
    {"GetSaveString", &GetSaveString},
    {"FinalizeSaveString", &FinalizeSaveString},
    {"GetSaveFiles", &GetSaveFiles},
    {"GetUserPresetFiles", &GetUserPresetFiles},
    {"GetNextCloudSaveSlot", &GetNextCloudSaveSlot},
    {"GetFolderForCloudSaveSlot", &GetFolderForCloudSaveSlot},
    {"ConvertSlotToCloudOrLocal", &ConvertSlotToCloudOrLocal},
    {"DuplicateSlot", &DuplicateSlot},
    {"EnsureShardIndexPathExists", &EnsureShardIndexPathExists},
    {"CopyLegacySessionToSlot", &CopyLegacySessionToSlot},
    {"OpenDocumentsFolder", &OpenDocumentsFolder},
    {"OpenSaveFolder", &OpenSaveFolder},
    {"HasEnoughFreeDiskSpace", &HasEnoughFreeDiskSpace},
};

}  // namespace

RurIzeMethods RurIzeStorageMethods() { return kMethods; }
