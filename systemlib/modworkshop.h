#pragma once
// The mod workshop as the game reaches it: subscribed and installed store items, temporary
// downloads of the mods a server needs, version checks, lookups, the lock on the mods folder and
// the dedicated server's own download of its mods. `ModWorkshop` is the interface; the client's
// implementation is SteamModWorkshop, the dedicated server's ServerModWorkshop. The process reaches
// its one implementation through one facade, which owns it and forwards every call unchanged.
//
// Completions are delivered on the main thread through the store's callback pump. Each
// asynchronous request names its owner; an owner that goes away first calls ForgetCallbacks, after
// which none of its completions is called.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An item now downloading: its mod folder name ("workshop-<id>") and its store title.
struct ModDownloadRecord {
    std::string modname;
    std::string fancyName;
};

// An installed mod's versions, as the scripts read them from the mod's own information.
struct ModVersionRecord {
    std::string name;
    std::string version;
    std::string versionCompatible;
};

class ModWorkshop {
public:
    using DownloadsComplete = std::function<void(bool ok, const std::string& text, bool cancelled)>;
    using TopModsComplete = std::function<void(bool ok, const std::string& json)>;
    using ModNameComplete = std::function<void(bool ok, uint64_t itemId, const std::string& name)>;
    // Called once per mod whose installed version the store's item no longer allows.
    using VersionMismatch = std::function<void(const std::string& modName)>;
    // The installed version of a mod folder, as the scripts' GetModVersion answers it.
    using ModVersionQuery = std::function<std::string(const std::string& modFolder, const std::string& key)>;

    virtual ~ModWorkshop() = default;

    // Once per update of the network manager: deletes the unpack threads that have finished.
    virtual void Update() = 0;
    // Empties every download list, ends the unpack threads and tells the download completion it
    // was cancelled.
    virtual void CancelPendingDownloads() = 0;
    virtual void Subscribe(const std::string& mod) = 0;
    virtual void VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                                   VersionMismatch mismatch) = 0;
    // Deletes every unpacked workshop mod, the download cache and the cached manifests.
    virtual void CleanAllMods() = 0;
    // Brings the mods folder in step with the store user's subscriptions.
    virtual void StartWorkshopQuery() = 0;
    virtual void UpdateMod(const std::string& mod) = 0;
    // False when the name is no workshop mod name; the second text is not used.
    virtual bool QueueTempDownload(const std::string& mod, const std::string& unused) = 0;
    virtual bool StartTempDownloads(const void* owner, DownloadsComplete completion) = 0;
    // The store's "version:" and "version_compatible:" tags; empty for an item it never described.
    virtual std::string GetVersion(const std::string& mod) = 0;
    virtual std::string GetVersionCompatible(const std::string& mod) = 0;
    virtual std::vector<ModDownloadRecord> GetClientModsDownloading() = 0;
    virtual std::vector<ModDownloadRecord> GetServerModsDownloading() = 0;
    // The mods-folder lock: held by an unpack thread while it writes there. Not owned by a
    // thread: any thread may unlock.
    virtual bool TryLockModDir() = 0;
    virtual void LockModDir() = 0;
    virtual void UnlockModDir() = 0;
    virtual void QueryTopMods(const void* owner, TopModsComplete completion) = 0;
    virtual void QueryModName(const void* owner, uint64_t itemId, ModNameComplete completion) = 0;
    // The owner's pending completions are dropped: their results are only released.
    virtual void ForgetCallbacks(const void* owner) = 0;
    // Folder names ("workshop-<id>") of the subscribed items the store installed itself.
    virtual std::vector<std::string> GetInstalledItemFolders() = 0;

    // --- The dedicated server's mod download, run once while it starts ---
    virtual void SetModVersionQuery(ModVersionQuery query) = 0;
    // Names an item (mod name or decimal id) or a collection (decimal id) to fetch.
    virtual void ServerModSetup(const std::string& mod) = 0;
    virtual void ServerModCollectionSetup(const std::string& collection) = 0;
    // Fetches what was named and returns when that is over.
    virtual void DownloadServerMods() = 0;
};

// Owns the process's workshop and forwards every call to it. The creator installs it with
// SetModWorkshop; deleting it deletes the workshop (and uninstalls it when installed).
class ModWorkshopFacade {
public:
    explicit ModWorkshopFacade(std::unique_ptr<ModWorkshop> workshop);
    ~ModWorkshopFacade();
    ModWorkshopFacade(const ModWorkshopFacade&) = delete;
    ModWorkshopFacade& operator=(const ModWorkshopFacade&) = delete;

    ModWorkshop& GetImplementation() const { return *mWorkshop; }

    void Update() { mWorkshop->Update(); }
    void CancelPendingDownloads() { mWorkshop->CancelPendingDownloads(); }
    void Subscribe(const std::string& mod) { mWorkshop->Subscribe(mod); }
    void VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                           ModWorkshop::VersionMismatch mismatch) {
        mWorkshop->VerifyModVersions(owner, mods, std::move(mismatch));
    }
    void CleanAllMods() { mWorkshop->CleanAllMods(); }
    void StartWorkshopQuery() { mWorkshop->StartWorkshopQuery(); }
    void UpdateMod(const std::string& mod) { mWorkshop->UpdateMod(mod); }
    bool QueueTempDownload(const std::string& mod, const std::string& unused) {
        return mWorkshop->QueueTempDownload(mod, unused);
    }
    bool StartTempDownloads(const void* owner, ModWorkshop::DownloadsComplete completion) {
        return mWorkshop->StartTempDownloads(owner, std::move(completion));
    }
    std::string GetVersion(const std::string& mod) { return mWorkshop->GetVersion(mod); }
    std::string GetVersionCompatible(const std::string& mod) { return mWorkshop->GetVersionCompatible(mod); }
    std::vector<ModDownloadRecord> GetClientModsDownloading() { return mWorkshop->GetClientModsDownloading(); }
    std::vector<ModDownloadRecord> GetServerModsDownloading() { return mWorkshop->GetServerModsDownloading(); }
    bool TryLockModDir() { return mWorkshop->TryLockModDir(); }
    void LockModDir() { mWorkshop->LockModDir(); }
    void UnlockModDir() { mWorkshop->UnlockModDir(); }
    void QueryTopMods(const void* owner, ModWorkshop::TopModsComplete completion) {
        mWorkshop->QueryTopMods(owner, std::move(completion));
    }
    void QueryModName(const void* owner, uint64_t itemId, ModWorkshop::ModNameComplete completion) {
        mWorkshop->QueryModName(owner, itemId, std::move(completion));
    }
    void ForgetCallbacks(const void* owner) { mWorkshop->ForgetCallbacks(owner); }
    std::vector<std::string> GetInstalledItemFolders() { return mWorkshop->GetInstalledItemFolders(); }
    void SetModVersionQuery(ModWorkshop::ModVersionQuery query) { mWorkshop->SetModVersionQuery(std::move(query)); }
    void ServerModSetup(const std::string& mod) { mWorkshop->ServerModSetup(mod); }
    void ServerModCollectionSetup(const std::string& collection) { mWorkshop->ServerModCollectionSetup(collection); }
    void DownloadServerMods() { mWorkshop->DownloadServerMods(); }

private:
    std::unique_ptr<ModWorkshop> mWorkshop;
};

// The process's facade: null before the program made it and after it deleted it.
ModWorkshopFacade* GetModWorkshop();
void SetModWorkshop(ModWorkshopFacade* workshop);

// The server's options for its mod download: skip it altogether ("-skip_update_server_mods"), or
// end the process with exit code 0 once it has finished ("-only_update_server_mods").
void SetServerModDownloadOptions(bool skip, bool exitWhenFinished);
bool IsServerModDownloadSkipped();
// The download is over. With exitWhenFinished the log line "FinishDownloadingServerMods
// Complete!" is written and the process ends at once with code 0.
void FinishServerModDownload();
