#include "systemlib/zippedfolder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "systemlib/atomicfolderwriter.h"
#include "systemlib/decidedwrites.h"
#include "systemlib/logger.h"
#include "systemlib/loggerfiles.h"
#include "systemlib/memorymanager.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"
#include "systemlib/zippedfolderfile.h"
#include "systemlib/zippedfolderleftovers.h"
#include "util/zip/ziphash.h"

namespace {

// The archive of the current shard while a hosted session runs: opened once, written when its
// last holder lets go.
struct SharedArchive {
    zip_t* archive = nullptr;
    std::string path;
    uint32_t holds = 0;    // at most kMaxHolds: the handles and the world saves' holds
    uint32_t handles = 0;  // holders with the archive in hand (opened, not yet closed or released)
    bool changed = false;
    bool discard = false;
    uint64_t countedSaves = 0;  // saves of an open failure count waiting in it
    bool outlivedWorldSave = false;  // a world save ended while another holder kept it
    // What becomes of the writes waiting in it; made when the first caller asks.
    std::shared_ptr<WaitingWriteFate> fate;
};

constexpr uint32_t kMaxHolds = 255;

std::recursive_mutex sSharedLock;
SharedArchive sShared;
// The holds world saves took (HoldSharedArchive) and have not given back; they outlive the
// archive's writes. Changed under the lock, read without it where nothing is held.
std::atomic<uint32_t> sWorldSaveHolds{0};

bool AddHold() {
    if (sShared.holds < kMaxHolds) {
        ++sShared.holds;
        return true;
    }
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WARNING] Shared save archive held %u times; hold ignored",
        static_cast<unsigned>(kMaxHolds));
    return false;
}

void DropHold() {
    if (sShared.holds > 0) --sShared.holds;
}

// Gives back every hold of the world saves; the caller finishes the archive when that leaves it
// without holders. why: logged when any was still held.
void GiveBackWorldSaveHolds(const char* why) {
    const uint32_t left = sWorldSaveHolds.exchange(0);
    if (left == 0) return;
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
        "[WARNING] %u world save(s) %s: their hold on the save archive is given back", static_cast<unsigned>(left),
        why);
    sShared.holds = sShared.holds > left ? sShared.holds - left : 0;
}

void ReturnHandle() {
    DropHold();
    if (sShared.handles > 0) --sShared.handles;
}

// A log whose file cannot live in the zipped folder reaches the archive through its second file:
// that file's text becomes the entry of the log's own path. Only when a line came since the last
// copy, and only into the archive of the log's folder.
void CopyLogIntoArchive(Logger* log, zip_t* archive, const std::string& archivePath) {
    if (!log || !log->TakeWrittenSinceCopy()) return;
    const std::string& primary = log->GetPath();
    const std::string& secondary = log->GetSecondaryPath();
    if (primary.empty() || secondary.empty() || !IsPathInZippedFolder(primary)) return;
    std::string logArchive, entry;
    SplitZippedFolderPath(primary, logArchive, entry);
    if (logArchive != archivePath || entry.empty()) return;
    // The entry holds the whole session, the files the log moved aside first, as its backups do.
    std::vector<uint8_t> text;
    if (!LogFiles::ReadSession(secondary,
                               [&](const char* data, size_t size) { text.insert(text.end(), data, data + size); }))
        return;
    ZipAddFile(archive, entry, text.data(), text.size(), false);
}

// Writes (or, when discard is set, drops) the shared archive's changes and forgets it; its holds
// stay, and the next shared open takes the archive from the disk again. The logs go in first.
// True when the changes are on disk.
bool FinishShared() {
    bool ok = !sShared.discard;
    if (ok) {
        CopyLogIntoArchive(GetLogger(), sShared.archive, sShared.path);
        CopyLogIntoArchive(GetChatLogger(), sShared.archive, sShared.path);
    }
    if (!ok) {
        zip_discard(sShared.archive);
    } else if (zip_close(sShared.archive) != 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "[CRITICAL] Failed to write archive %s: %s", sShared.path.c_str(),
            zip_strerror(sShared.archive));
        zip_discard(sShared.archive);
        ok = false;
    }
    // The saves that waited in it are lost here.
    if (!ok && sShared.countedSaves != 0) PersistentStorage::CountLostSaves(sShared.countedSaves);
    // Written after its world save had ended: no script may be left to say so (a server stopping).
    if (ok && sShared.outlivedWorldSave)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "Wrote %s: the world saves that waited for its other holder are on disk", sShared.path.c_str());
    if (sShared.fate) {
        sShared.fate->outcome = ok ? WaitingWriteFate::kLanded : WaitingWriteFate::kLost;
        DecidedWrites::Note();
    }
    const uint32_t holds = sShared.holds;
    sShared = SharedArchive{};
    sShared.holds = holds;
    return ok;
}

// What becomes of the writes waiting in the shared archive now, decided when it is written.
std::shared_ptr<WaitingWriteFate> SharedFate() {
    if (!sShared.fate) sShared.fate = std::make_shared<WaitingWriteFate>();
    return sShared.fate;
}

std::shared_ptr<const WaitingWriteFate> DecidedFate(bool landed) {
    auto fate = std::make_shared<WaitingWriteFate>();
    fate->outcome = landed ? WaitingWriteFate::kLanded : WaitingWriteFate::kLost;
    return fate;
}

// The archive's changes are written once no holder is left; unchanged, it stays open for the
// next one.
void FinishChangedOnceUnheld() {
    if (sShared.archive && sShared.holds == 0 && sShared.changed) FinishShared();
}

// Where the candidate zipped-folder name of a path starts and ends; false when it has none.
bool FindZippedFolderName(const std::string& path, size_t& start, size_t& end) {
    const std::string user = PersistentStorage::GetUserStoragePath();
    size_t userAt = path.find(user);
    if (user.empty() || userAt == std::string::npos) return false;
    size_t baseEnd = userAt + user.size();
    if (CloudSaveService* cloud = GetCloudSaveService()) {
        const std::string cloudRoot = cloud->GetCloudSavesRoot();
        size_t cloudAt = cloudRoot.empty() ? std::string::npos : path.find(cloudRoot);
        if (cloudAt != std::string::npos) baseEnd = cloudAt + cloudRoot.size();
    }
    size_t slash = path.find('/', baseEnd);
    if (slash == std::string::npos) return false;
    start = slash + 1;
    end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    return end > start;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string GetZippedFolderName(const std::string& path) {
    size_t start, end;
    return FindZippedFolderName(path, start, end) ? path.substr(start, end - start) : std::string();
}

bool IsPathInZippedFolder(const std::string& path, bool zipWhenMissing) {
    size_t start, end;
    if (!FindZippedFolderName(path, start, end)) return false;
    const std::string folder = path.substr(0, end);
    if (FileUtil::DirectoryExists(folder)) return false;
    if (FILE* archive = FileUtil::OpenFile(folder + ".zip", "rb")) {
        std::fclose(archive);
        return true;
    }
    return zipWhenMissing;
}

bool IsPathInZippedFolderCStr(const char* path) { return path && IsPathInZippedFolder(path, false); }

void SplitZippedFolderPath(const std::string& path, std::string& archivePath, std::string& entryPath) {
    size_t start, end;
    if (!FindZippedFolderName(path, start, end)) end = path.size();
    archivePath = path.substr(0, end) + ".zip";
    entryPath = end + 1 < path.size() ? path.substr(end + 1) : std::string();
}

zip_t* OpenZippedFolder(const std::string& archivePath) { return PersistentStorage::OpenZip(archivePath); }

zip_t* PersistentStorage::OpenZip(const std::string& archivePath) {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    // The first open in this process (once the log can tell of it) clears what killed writes of
    // the archive left behind; a shared archive opened earlier does not keep it from that.
    ClearArchiveLeftovers(archivePath);
    // A dedicated server shares its own shard's archive for as long as anyone holds it; a client
    // shares the current shard's archive while it runs a cluster of its own.
    const std::string override = GetSavePathOverride();
    bool shared = IsDedicatedServer()
                      ? archivePath == GetShardArchivePath()
                      : !override.empty() && archivePath.find(GetCurrentShardName()) != std::string::npos;
    if (shared && sShared.archive) {
        if (archivePath == sShared.path) {
            AddHold();
            ++sShared.handles;
            return sShared.archive;
        }
        // Another archive that happens to carry the shard name is opened on its own.
        shared = false;
    }
    int error = ZIP_ER_OK;
    zip_t* archive = OpenArchiveFile(archivePath, &error);
    if (!archive) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "PersistentStorage::OpenZip: cannot open archive %s: %s",
            archivePath.c_str(), ZipErrorText(error, 0).c_str());
        return nullptr;
    }
    if (shared) {
        sShared.archive = archive;
        sShared.path = archivePath;
        AddHold();
        sShared.handles = 1;
    }
    return archive;
}

void PersistentStorage::StoreChatLogInArchive() {
    if (!IsPathInZippedFolder(GetShardFolder())) return;
    const std::string archivePath = GetShardArchivePath();
    zip_t* archive = OpenZip(archivePath);
    if (!archive) return;
    {
        std::lock_guard<std::recursive_mutex> guard(sSharedLock);
        CopyLogIntoArchive(GetChatLogger(), archive, archivePath);
    }
    CloseZipArchive(archive);
}

bool CloseZipArchive(zip_t* archive) {
    if (!archive) return false;
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    if (archive == sShared.archive) {
        sShared.changed = true;
        ReturnHandle();
        return sShared.holds == 0 ? FinishShared() : true;
    }
    if (zip_close(archive) != 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "[CRITICAL] Failed to write archive: %s", zip_strerror(archive));
        zip_discard(archive);
        return false;
    }
    return true;
}

void ReleaseZipArchive(zip_t* archive) {
    if (!archive) return;
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    if (archive == sShared.archive) {
        ReturnHandle();
        // Unchanged, it stays open for the next holder.
        FinishChangedOnceUnheld();
        return;
    }
    zip_discard(archive);
}

void PersistentStorage::HoldSharedArchive() {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    if (AddHold()) ++sWorldSaveHolds;
}

std::shared_ptr<const WaitingWriteFate> PersistentStorage::DropSharedArchive() {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    // Only a world save's own hold: one given back already (its script call ended) must not take
    // a hold of a holder that has the archive in hand. A hold taken before the archive opened is
    // given back too, or the archive would never be written at the end of a later save.
    if (sWorldSaveHolds.load() == 0) return DecidedFate(false);
    --sWorldSaveHolds;
    DropHold();
    if (!sShared.archive || !sShared.changed) return DecidedFate(true);  // nothing waits
    // Another holder has it in hand (a file of it being sent): written when that one lets go.
    if (sShared.holds != 0) {
        sShared.outlivedWorldSave = true;
        return SharedFate();
    }
    return DecidedFate(FinishShared());
}

void PersistentStorage::EndUnfinishedWorldSaves() {
    if (sWorldSaveHolds.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<std::recursive_mutex> guard(sSharedLock);
        GiveBackWorldSaveHolds("not ended by the script call that began them");
        FinishChangedOnceUnheld();
    }
    DecidedWrites::Tell();
}

std::shared_ptr<const WaitingWriteFate> PersistentStorage::FateOfWaitingWrite(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    if (!sShared.archive || !sShared.changed) return nullptr;  // nothing waits: written when closed
    std::string archivePath, entryPath;
    SplitZippedFolderPath(path, archivePath, entryPath);
    if (archivePath != sShared.path) return nullptr;
    return SharedFate();
}

void NoteCountedSaveInSharedArchive(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    if (!sShared.archive || !sShared.changed) return;
    std::string archivePath, entryPath;
    SplitZippedFolderPath(path, archivePath, entryPath);
    if (archivePath == sShared.path) ++sShared.countedSaves;
}

void PersistentStorage::FlushSharedArchive(bool markChanged) {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    // No script runs after the flush at shutdown: a world save that never ended (a script error
    // between its start and its end) cannot keep what waits for it from the disk.
    GiveBackWorldSaveHolds("still open at shutdown");
    if (!sShared.archive) {
        // Nothing was left to drop. The discard ends with the shutdown, or it would take the first
        // write of a game started after it in this process (as tests start them).
        sShared.discard = false;
        return;
    }
    if (markChanged) sShared.changed = true;
    // The flush also closes an archive that no one holds any more; a holder that has it in hand
    // writes it when it lets go.
    if (sShared.holds == 0) FinishShared();
}

void PersistentStorage::DiscardSharedArchiveChanges() {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    sShared.discard = true;
}

bool PersistentStorage::IsSharedArchiveOpen() {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    return sShared.archive != nullptr;
}

uint32_t PersistentStorage::GetSharedArchiveHolds() {
    std::lock_guard<std::recursive_mutex> guard(sSharedLock);
    return sShared.holds;
}

bool ZipHasEntry(zip_t* archive, const std::string& name) {
    return archive && ZipNameIndex::Lookup(archive, name.c_str()) >= 0;
}

uint64_t ZipGetEntrySize(zip_t* archive, const std::string& name) {
    if (!archive) return 0;
    zip_int64_t index = ZipNameIndex::Lookup(archive, name.c_str());
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0)
        return 0;
    return stat.size;
}

bool ZipAddFolder(zip_t* archive, const std::string& name) {
    if (!archive || name.empty()) return false;
    std::string folder = name.back() == '/' ? name : name + "/";
    return zip_dir_add(archive, folder.c_str(), ZIP_FL_OVERWRITE) >= 0;
}

bool ZipAddFile(zip_t* archive, const std::string& name, void* data, uint64_t size, bool handOver) {
    void* buffer = data;
    if (!handOver) {
        buffer = MemAlloc(size ? size : 1);
        if (size) std::memcpy(buffer, data, static_cast<size_t>(size));
    }
    if (!archive || name.empty()) {
        MemFree(buffer);
        return false;
    }
    if (size == 0) {
        // An empty buffer would not be freed by libzip: give it none.
        MemFree(buffer);
        buffer = nullptr;
    }
    zip_source_t* source = zip_source_buffer(archive, buffer, size, 1);
    if (!source) {
        MemFree(buffer);
        return false;
    }
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(source);
        return false;
    }
    return true;
}

bool ZipDeleteFolder(zip_t* archive, const std::string& folder) {
    if (!archive || folder.empty()) return false;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name) {
            zip_error_clear(archive);  // a deleted entry has no name
            continue;
        }
        if (StartsWith(name, prefix) && zip_delete(archive, static_cast<zip_uint64_t>(i)) != 0) return false;
    }
    return true;
}

void ListZipFolder(zip_t* archive, const std::string& prefix, std::vector<std::string>& out, uint32_t mask,
                   bool recursive) {
    if (!archive) return;
    std::string base = prefix;
    if (!base.empty() && base.back() != '/') base += '/';
    std::set<std::string> folders;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!entry) {
            zip_error_clear(archive);
            continue;
        }
        std::string name(entry);
        if (name.size() <= base.size() || !StartsWith(name, base)) continue;
        const std::string rel = name.substr(base.size());
        if (mask & FileUtil::kEntryFolder) {
            for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
                folders.insert(rel.substr(0, slash + 1));
                if (!recursive) break;
            }
        }
        if ((mask & FileUtil::kEntryFile) && rel.back() != '/' && (recursive || rel.find('/') == std::string::npos))
            out.push_back(rel);
    }
    out.insert(out.end(), folders.begin(), folders.end());
}

bool BackupLogInZippedFolder(const std::string& folder, const std::string& name, int maxCount,
                             const std::string& backupName) {
    const std::string below = "backup/" + name + "/";
    // An archive with nothing to back up (no log entry yet, as at a shard's first start) is not
    // written: a start must not rewrite its shard for nothing.
    bool changed = false;
    const bool written = ChangeZippedFolder(folder + below, [&](zip_t* archive, const std::string& entryFolder) {
        std::vector<std::string> existing;
        ListZipFolder(archive, entryFolder, existing, FileUtil::kEntryFile, false);
        if (maxCount > 0 && existing.size() >= static_cast<size_t>(maxCount)) {
            std::sort(existing.begin(), existing.end());
            const size_t excess = existing.size() - static_cast<size_t>(maxCount - 1);
            for (size_t i = 0; i < excess; ++i) {
                const zip_int64_t index = ZipNameIndex::Lookup(archive, (entryFolder + existing[i]).c_str());
                if (index >= 0 && zip_delete(archive, static_cast<zip_uint64_t>(index)) == 0) changed = true;
            }
        }
        std::vector<uint8_t> log;
        // The log's entry sits in the folder the backups hang below.
        const std::string logEntry = entryFolder.substr(0, entryFolder.size() - below.size()) + name + ".txt";
        if (ReadZipEntry(archive, logEntry, log) &&
            ZipAddFile(archive, entryFolder + backupName, log.data(), log.size(), false))
            changed = true;
        return changed;
    });
    return written || !changed;
}

bool ReadZipEntry(zip_t* archive, const std::string& name, std::vector<uint8_t>& data) {
    data.clear();
    if (!archive) return false;
    zip_int64_t index = ZipNameIndex::Lookup(archive, name.c_str());
    zip_stat_t stat;
    zip_file_t* member = OpenZipMember(archive, index, stat);
    if (!member) return false;
    data.resize(static_cast<size_t>(stat.size));
    bool ok = ReadWholeZipMember(member, data.data(), stat.size);
    if (zip_fclose(member) != 0) ok = false;
    if (!ok) data.clear();
    return ok;
}

bool OpenZippedFolderEntry(const std::string& path, zip_t*& archive, zip_file_t*& entry, zip_stat_t& stat) {
    std::string archivePath, entryPath;
    SplitZippedFolderPath(path, archivePath, entryPath);
    archive = OpenZippedFolder(archivePath);
    entry = nullptr;
    if (archive) {
        zip_int64_t index = ZipNameIndex::Lookup(archive, entryPath.c_str());
        entry = OpenZipMember(archive, index, stat);
        if (!entry) {
            ReleaseZipArchive(archive);
            archive = nullptr;
        }
    }
    return entry != nullptr;
}

void CloseZippedFolderEntry(zip_t* archive, zip_file_t* entry) {
    if (entry) zip_fclose(entry);
    ReleaseZipArchive(archive);
}

bool WriteZippedFolderFile(const std::string& path, const void* data, uint64_t size) {
    return ChangeZippedFolder(path, [&](zip_t* archive, const std::string& entry) {
        return ZipAddFile(archive, entry, const_cast<void*>(data), size, false);
    });
}

bool AddZippedFolderDirectory(const std::string& path) {
    return ChangeZippedFolder(path,
                              [](zip_t* archive, const std::string& entry) { return ZipAddFolder(archive, entry); });
}

bool ZipFolder(const std::string& sourceFolder, const std::string& archivePath) {
    zip_t* archive = PersistentStorage::OpenZip(archivePath);
    if (!archive) return false;
    std::vector<std::string> folders, files;
    FileUtil::ListDirectory(sourceFolder, folders, FileUtil::kEntryFolder, true);
    FileUtil::ListDirectory(sourceFolder, files, FileUtil::kEntryFile, true);
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const std::string& folder : folders) ZipAddFolder(archive, folder);
    for (const std::string& file : files) {
        std::vector<uint8_t> data;
        // Listed names are the disk's bytes: a backslash in one is part of the name.
        const bool ok = FileUtil::ReadWholeFileIn(sourceFolder, file, data) &&
                        ZipAddFile(archive, file, data.data(), data.size(), false);
        if (!ok) {
            ReleaseZipArchive(archive);
            return false;
        }
    }
    return CloseZipArchive(archive);
}

bool UnzipFolder(const std::string& archivePath, const std::string& destinationFolder) {
    zip_t* archive = PersistentStorage::OpenZip(archivePath);
    if (!archive) return false;
    std::vector<std::string> entries;
    ListZipFolder(archive, std::string(), entries, FileUtil::kEntryFolder | FileUtil::kEntryFile, true);
    std::sort(entries.begin(), entries.end());
    // Member names come from the archive: every one must stay inside the destination, checked
    // before anything is written so that a refused archive leaves nothing behind.
    for (const std::string& entry : entries) {
        if (PathPolicy::IsConfinedPath(entry)) continue;
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "UnzipFolder: [%s] in %s leaves the destination; not unzipped",
            entry.c_str(), archivePath.c_str());
        ReleaseZipArchive(archive);
        return false;
    }
    // Every member lands in a new folder that takes the destination's place only when all were
    // good: a damaged archive leaves neither a partial folder nor a changed one.
    FileUtil::AtomicFolderWriter folder;
    bool ok = folder.Open(destinationFolder);
    std::vector<uint8_t> data;
    for (const std::string& entry : entries) {
        if (!ok) break;
        if (entry.back() == '/') {
            ok = folder.MakeFolder(entry);
        } else {
            ok = ReadZipEntry(archive, entry, data) && folder.WriteFile(entry, data.data(), data.size());
        }
    }
    ReleaseZipArchive(archive);
    if (ok && !folder.Commit()) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "UnzipFolder: cannot put %s in place of %s (not empty?)",
            archivePath.c_str(), destinationFolder.c_str());
        return false;
    }
    return ok;
}
