#pragma once
// The user's writable storage: one folder tree under the storage root ("APP:Orvu/" unless the
// command line gives another) holding the log, the client's save files, the clusters and shards
// of hosted worlds, the agreements, presets and caches.
//
// Paths are composed by text concatenation, with a doubled "/" after the root, the same way
// everywhere, and compared as text (zipped folders, systemlib/zippedfolder.h, rely on that).
// Every persistent-string operation reports its outcome exactly once, before it returns, through
// a StorageCallback. Names that scripts, mods or peers give are confined to the storage root
// (systemlib/pathpolicy.h); a refused name fails like a missing file.
//
// Files are written through a temporary file renamed into place (zipped folders: a rebuilt
// archive), so a failed or interrupted save leaves the previous one intact and reports failure.
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Called once per persistent-string operation. path is the full path used (or the name as given
// when the name was refused); data and size are a private copy of a file that was read, followed
// by one zero byte, valid during the call only; null and 0 otherwise.
using StorageCallbackFunction = void (*)(void* target, bool success, const char* path, const uint8_t* data,
                                         int32_t size, int32_t userValue, void* userContext);

// What becomes of the writes waiting in the shared archive of a zipped folder: decided when the
// archive is written (landed), or its write fails or its changes are dropped (lost).
struct WaitingWriteFate {
    enum Outcome : uint8_t { kWaiting, kLanded, kLost };
    std::atomic<uint8_t> outcome{kWaiting};
};

struct StorageCallback {
    void* target = nullptr;
    StorageCallbackFunction function = nullptr;

    // A record with neither target nor function is unbound and never called.
    bool IsBound() const { return target != nullptr || function != nullptr; }
    void Call(bool success, const std::string& path, const uint8_t* data, int32_t size, int32_t userValue,
              void* userContext) const {
        if (function) function(target, success, path.c_str(), data, size, userValue, userContext);
    }
};

class PersistentStorage {
public:
    // Publishes the instance and makes it ready.
    PersistentStorage();
    virtual ~PersistentStorage();
    PersistentStorage(const PersistentStorage&) = delete;
    PersistentStorage& operator=(const PersistentStorage&) = delete;

    // --- Process-wide storage state -----------------------------------------------------------
    // Adds "/" unless the path ends in "/" or "\".
    static void SetStorageRoot(const std::string& path);
    static void SetConfigurationFolder(const std::string& folder);
    static void SetCurrentCluster(const std::string& clusterFolder);
    static void SetSavePathOverride(const std::string& path);
    static void SetCurrentShard(const std::string& shardFolder);
    // The dedicated server's owner folder in place of the store user's: "/" + name + "/" ("/"
    // added only when the name does not end in one), just "/" for an empty name.
    static void SetOwnerFolder(const std::string& name);
    // The dedicated server's cloud folder in place of the store user's id; empty clears it.
    static void SetCloudFolder(const std::string& name);
    // Back to the static start: root "APP:Orvu/", no user folders, "Cluster_1", no override.
    static void ResetState();
    static std::string GetRootSetting();  // the root as set, for the path policy and diagnostics
    static std::string GetConfigurationFolder();
    static std::string GetCurrentShardName();
    static std::string GetSavePathOverride();

    // --- Path composition ------------------------------------------------------------------------
    static std::string GetStorageRoot();      // root + "/" + configuration folder + "/"
    static std::string GetUserStoragePath();  // root + "/" + configuration folder + user sub-folder
    // User storage path + "client_save/"; the dedicated server's is the shard folder's "save/".
    static std::string GetClientSavePath();
    // The override when set, else the client save path; the dedicated server's is the shard's "save/".
    static std::string GetSavePath();
    static std::string GetClusterFolder();  // user storage path + current cluster + "/"
    static std::string GetShardFolder();    // cluster folder + shard name + "/"
    // The archive of the shard folder when it is a zipped folder: the shard folder without its
    // final "/", then ".zip".
    static std::string GetShardArchivePath();
    static std::string GetAgreementsFolder();  // root + "/Agreements/Gloamreach/"
    // The second file of a log named logName: in the product folder, the prefix, "_" and the name.
    // Without a prefix, a dedicated server whose shard is kept as an archive still gets one (named
    // after its cluster and shard), since its log cannot be written inside the archive; empty
    // otherwise.
    static std::string GetSecondaryLogPath(const std::string& prefix, const char* logName);
    static std::string GetUserSubfolder();  // the user id in the per-user layout, else empty
    static std::string GetUserIdFolder();   // the store user id, empty when none is known
    static std::string GetClusterPath(uint32_t cluster, bool withPrefix, bool createInCloud);
    // 16 upper-case hexadecimal digits drawn from the calling thread's generator.
    static std::string GenerateRandomId();

    // --- Folders and checks ----------------------------------------------------------------------
    static void CreateAgreementsFolders();
    // Fixes the user sub-folder (per-user layout when the store names a user and no older
    // "client_save/" sits in the configuration folder) and creates the user folders.
    static void CreateUserFolders();
    // The dedicated server's product, owner and cluster folders and its shard folder (none for a
    // shard kept as its archive): what the server's hold on its shard needs to exist.
    static void CreateShardFolder();
    // CreateShardFolder, then the shard's save folders (the entries of a shard kept as its
    // archive, which is written only when one was missing).
    static void CreateShardFolders();
    static bool CheckWriteAccess();
    static bool CheckReadAccess();
    static bool GetFreeDiskSpace(uint64_t& outBytes);
    void ResetModConfigData();

    // --- Persistent strings (full path = folder + name) -----------------------------------------
    void GetPersistentString(const std::string& folder, const std::string& name, const StorageCallback* callback,
                             int32_t userValue, void* userContext);
    void SetPersistentString(const std::string& folder, const std::string& name, const void* data, int32_t size,
                             const StorageCallback* callback, int32_t userValue, void* userContext);
    void ErasePersistentString(const std::string& folder, const std::string& name, const StorageCallback* callback,
                               int32_t userValue, void* userContext);
    void CheckPersistentStringExists(const std::string& folder, const std::string& name,
                                     const StorageCallback* callback, int32_t userValue, void* userContext);
    void DeleteSaveFolder(const std::string& folder, const std::string& name, const StorageCallback* callback,
                          int32_t userValue, void* userContext);
    // The cluster slot's folder and the name shard + "/save/" + name (the name alone without shard).
    void GetPersistentStringInClusterSlot(uint32_t cluster, const char* shard, const std::string& name,
                                          const StorageCallback* callback, int32_t userValue, void* userContext);
    void SetPersistentStringInClusterSlot(uint32_t cluster, const char* shard, const std::string& name,
                                          const void* data, int32_t size, const StorageCallback* callback,
                                          int32_t userValue, void* userContext);
    void ErasePersistentStringInClusterSlot(uint32_t cluster, const char* shard, const std::string& name,
                                            const StorageCallback* callback, int32_t userValue, void* userContext);
    void LoadFile(const std::string& path, const StorageCallback* callback, int32_t userValue, void* userContext);
    bool SaveFile(const std::string& path, const void* data, int32_t size, const StorageCallback* callback,
                  int32_t userValue, void* userContext);
    // Reads or writes a whole file, or an entry of a zipped folder, and reports through the callback.
    // A failed write of a plain file gives its C library error number in error (when asked); 0
    // when the cause is not known (a zipped folder logs its archive's own).
    static bool ReadFile(const std::string& path, const StorageCallback* callback, int32_t userValue,
                         void* userContext);
    static bool WriteFile(const std::string& path, const void* data, int32_t size, const StorageCallback* callback,
                          int32_t userValue, void* userContext, int* error = nullptr);

    bool IsReady() const { return mReady; }

    // --- Failed saves of one stretch of work (a shutdown's save) ---------------------------------
    // While open, the count takes every save of the thread that opened it which tells its caller
    // of a failure: refused before any write (not ready, a name that cannot be composed, a text
    // too long) or not written. A save of the stretch that waits in the shared archive counts when
    // that archive's write fails or its changes are dropped, also after the stretch has ended.
    // Saves of other threads, and saves before or after the stretch, are not counted. One count
    // at a time: opening it again starts it from 0.
    static void OpenSaveFailureCount();
    static void CloseSaveFailureCount();
    static uint64_t GetSaveFailureCount();
    // Whether a save of the calling thread is counted now.
    static bool IsCountingSaveFailures();
    // Counts a failed save of the calling thread, while the count is open on it.
    static void CountFailedSave();
    // Counts saves the open count took in earlier (waiting in the shared archive) that were lost.
    static void CountLostSaves(uint64_t saves);

    // --- Zipped folders' archives (systemlib/zippedfolder.cpp) -----------------------------------
    // Opens (creating when missing) the archive; while a hosted session runs, the current shard's
    // archive is opened once and shared by every holder. The first open of an archive in the
    // process (with the log's file open) clears what its killed writes left
    // (systemlib/zippedfolderleftovers.h).
    static zip_t* OpenZip(const std::string& archivePath);
    // Opens the shard folder's archive, copies the chat log into it and writes it.
    static void StoreChatLogInArchive();
    // A world save's hold (TheNet's StartWorldSave and EndWorldSave): the writes of the save wait
    // in the archive, which is written once, when the last hold is dropped. A drop gives back only
    // a hold a world save still has, and answers what became of the writes that waited in the
    // archive (never null): landed when they are on disk now (or nothing waited); lost when the
    // archive's write failed, its changes were dropped, or no world save was left to end; still
    // waiting while another holder keeps the archive (a file of the shard being sent to a player),
    // decided when the last holder lets go.
    static void HoldSharedArchive();
    static std::shared_ptr<const WaitingWriteFate> DropSharedArchive();
    // Called at the end of every outermost script call, returned or failed. A world save cannot
    // outlive the script call that began it: the holds its world saves did not give back are
    // given back (logged), and the archive is written once no holder is left. Then the listeners
    // of this thread hear of waiting writes decided since (AddDecidedWritesListener).
    static void EndUnfinishedWorldSaves();
    // A write to path that the storage reported done is on disk, unless it waits in the shared
    // archive (a world save or another holder keeps it): then its fate, decided with the
    // archive's write. Null when it does not wait.
    static std::shared_ptr<const WaitingWriteFate> FateOfWaitingWrite(const std::string& path);
    // Who waits to hear that waiting writes were decided (TheNet's callbacks of waiting saves).
    // The archive's last holder may let go where no script may run (a file transfer's step, deep
    // in the network's receive): a listener is called instead at the end of the next outermost
    // script call on the thread that added it, where a script may run, once for each time some
    // fate was decided since.
    using DecidedWritesListener = void (*)(void* context);
    static void AddDecidedWritesListener(DecidedWritesListener listener, void* context);
    static void RemoveDecidedWritesListener(DecidedWritesListener listener, void* context);
    // The flush at shutdown: gives back the world saves' holds (no script can end them after it)
    // and writes the archive unless a holder still has it in hand; markChanged writes it even
    // without a change. A discard asked for (DiscardSharedArchiveChanges) ends here also when no
    // archive was open.
    static void FlushSharedArchive(bool markChanged);
    static void DiscardSharedArchiveChanges();
    // Test support: the shared archive's state.
    static bool IsSharedArchiveOpen();
    static uint32_t GetSharedArchiveHolds();

private:
    bool ReadyCheck(const std::string& path, const StorageCallback* callback, int32_t userValue,
                    void* userContext) const;
    // What a name must name: a file under the ".." rules (get, set, erase), any file (exists), or
    // a folder (folder deletion).
    enum class NameUse { kRuledFile, kFile, kFolder };
    // Applies the name rules and the path policy; false (reported) when the name is refused.
    static bool ComposeNamedPath(const std::string& folder, const std::string& name, NameUse use, std::string& fullPath,
                                 const StorageCallback* callback, int32_t userValue, void* userContext);
    static std::string ClusterSlotFolder(uint32_t cluster);
    static std::string ClusterSlotName(const char* shard, const std::string& name);

protected:
    bool mReady = false;  // set by the constructor (tests make a storage that is not ready)
};

// The published instance, null before the game object made it.
PersistentStorage* GetPersistentStorage();

// Logs "[CRITICAL] Fingerprint:%s." for the path: a scramble of its UTF-16 form that identifies
// it in bug reports without showing it. A fingerprint already logged is not logged again (of the
// first kRememberedFingerprints of them).
constexpr size_t kRememberedFingerprints = 4096;
void LogPathFingerprint(const std::string& path);
std::string MakePathFingerprint(const std::u16string& widePath);
