#pragma once
// The mod workshop as the game reaches it: subscribed and installed store items, temporary
// downloads of the mods a server needs, version checks and the lock on the mod folder. One
// process-wide facade forwards to the store's implementation.
//
// Completions are delivered on the simulation's thread through the store's callback dispatch.
// Each asynchronous request names its owner; an owner that goes away first calls
// ForgetCallbacks, after which none of its completions is called.
//
// Without a store implementation the default facade answers as a build without the store's
// workshop: the interface is unavailable, nothing is installed or downloading, queries fail at
// once and temporary downloads finish at once with nothing to fetch.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ModDownloadRecord {
    std::string modname;
    std::string fancyName;
};

struct ModVersionRecord {
    std::string name;
    std::string version;
    std::string versionCompatible;
};

class ModWorkshopFacade {
public:
    using DownloadsComplete = std::function<void(bool ok, const std::string& text, bool cancelled)>;
    using TopModsComplete = std::function<void(bool ok, const std::string& text)>;
    using ModNameComplete = std::function<void(bool ok, uint64_t itemId, const std::string& name)>;
    // Called once per mod whose installed version does not match.
    using VersionMismatch = std::function<void(const std::string& modName)>;

    virtual ~ModWorkshopFacade() = default;

    // Whether the store's workshop interface exists.
    virtual bool IsAvailable() const { return false; }

    virtual void CancelPendingDownloads() {}
    virtual void ForgetCallbacks(const void* owner) {}
    virtual void Subscribe(const std::string& mod) {}
    virtual void CleanAllMods() {}
    virtual void StartWorkshopQuery() {}
    virtual void UpdateMod(const std::string& mod) {}
    virtual bool QueueTempDownload(const std::string& a, const std::string& b) { return false; }
    // False when the downloads could not start; the completion is then not called.
    virtual bool StartTempDownloads(const void* owner, DownloadsComplete completion);
    virtual std::string GetVersion(const std::string& mod) { return std::string(); }
    virtual std::string GetVersionCompatible(const std::string& mod) { return std::string(); }
    virtual bool TryLockModDir() { return true; }
    virtual void LockModDir() {}
    virtual void UnlockModDir() {}
    virtual void QueryTopMods(const void* owner, TopModsComplete completion);
    virtual void QueryModName(const void* owner, uint64_t itemId, ModNameComplete completion);
    virtual void VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                                   VersionMismatch completion) {}
    virtual std::vector<ModDownloadRecord> GetClientModsDownloading() { return {}; }
    virtual std::vector<ModDownloadRecord> GetServerModsDownloading() { return {}; }
    // Folders of the installed workshop items that are not waiting for an update.
    virtual std::vector<std::string> GetInstalledItemFolders() { return {}; }

    // --- The dedicated server's mod download, run once while it starts ---
    // The installed version of a mod folder, as the scripts' GetModVersion answers it.
    using ModVersionQuery = std::function<std::string(const std::string& modFolder, const std::string& key)>;
    virtual void SetModVersionQuery(ModVersionQuery query) {}
    // Names an item (name or decimal id) or a collection (decimal id) to fetch.
    virtual void ServerModSetup(const std::string& mod) {}
    virtual void ServerModCollectionSetup(const std::string& collection) {}
    // Fetches what was named and returns when that is over. Without the store's workshop there is
    // nothing to fetch: it finishes at once (FinishServerModDownload).
    virtual void DownloadServerMods();
};

// The server's options for its mod download: skip it altogether ("-skip_update_server_mods"), or
// end the process with exit code 0 once it has finished ("-only_update_server_mods").
void SetServerModDownloadOptions(bool skip, bool exitWhenFinished);
bool IsServerModDownloadSkipped();
bool IsServerModDownloadDone();
// The download is over; later downloads are ignored. With exitWhenFinished the log line
// "FinishDownloadingServerMods Complete!" is written and the process ends at once with code 0.
void FinishServerModDownload();

// The process's facade; SetModWorkshop(nullptr) goes back to the default one.
ModWorkshopFacade& GetModWorkshop();
void SetModWorkshop(ModWorkshopFacade* workshop);

// The unsigned 64-bit value of a decimal item id text: its leading digits; 0 when there are
// none or the number does not fit.
uint64_t ParseWorkshopItemId(const char* text);
