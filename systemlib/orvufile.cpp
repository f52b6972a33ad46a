/*
 * Routes file opens, transfers and closes to the mounted file systems through one process-wide
 * Layer, which Initialize creates and Shutdown destroys. An open takes a handle from the pool,
 * offers it to the mounts and, once one accepts it, enters it in a table sorted by path hash.
 * Later requests go straight to the handle's mOwner without searching the mounts again. Close
 * takes the handle out of the table and returns it to the pool with the last reference. A failed
 * open also uses up a pool handle, which is marked not found, stays out of the table and still has
 * to be closed.
 */
#include "systemlib/orvufile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "systemlib/assert.h"
#include "systemlib/mutex.h"
#include "systemlib/thread.h"
#include "util/pool.h"

namespace OrvuFile {

namespace {

struct Layer {
    explicit Layer(uint32_t blockCount) : pool(blockCount) { openHandles.reserve(blockCount); }

    // Raw pointers, but owned from a successful Mount on: Shutdown deletes them.
    std::vector<FileSystem*> mounts;  // front first
    Pool<FileHandle> pool;
    std::vector<FileHandle*> openHandles;  // sorted by path hash (unsigned)
    std::map<std::string, std::string> aliases;
    std::vector<AddOnRecord> addOns;
};

// Null before Initialize and after Shutdown. The opens, Close, Mount and the alias and add-on
// calls test it only after taking the lock.
Layer* sLayer = nullptr;

using Guard = std::lock_guard<Mutex>;

// A failed consistency check with its own text rather than the checked expression.
#define FILE_LAYER_ASSERT(cond, text)                                                                 \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            ::ReportAssertFailure(text, __LINE__, __FILE__);                                          \
            if (!::gContinueAfterAssert.load(std::memory_order_relaxed)) ::BreakIfDebuggerAttached(); \
        }                                                                                             \
    } while (0)

bool HashLess(const FileHandle* handle, uint32_t hash) { return handle->mPathName.GetHash() < hash; }

// Gives the first entry whose hash is not below the one asked for, which need not be equal. With
// hashes 3, 7, 7, 9, asking for 7 gives the first 7 and asking for 8 gives 9, so callers compare
// the hash themselves.
std::vector<FileHandle*>::iterator FirstWithHash(uint32_t hash) {
    return std::lower_bound(sLayer->openHandles.begin(), sLayer->openHandles.end(), hash, HashLess);
}

void EnterOpenHandle(FileHandle* handle) {
    // Inserting at the lower bound keeps the table sorted, which every binary search here relies
    // on; a handle's path hash must not change while it is in the table.
    sLayer->openHandles.insert(FirstWithHash(handle->mPathName.GetHash()), handle);
}

// An open whole file of the same path and mode that loaded completely, to share.
FileHandle* FindShareable(const char* path, uint32_t hash, int mode) {
    for (auto it = FirstWithHash(hash); it != sLayer->openHandles.end() && (*it)->mPathName.GetHash() == hash; ++it) {
        FileHandle* handle = *it;
        // Equal hashes do not make equal paths: two paths may share a hash.
        if (handle->mKind == kFileKindWholeFile && handle->mMode == mode && handle->mLastRead == handle->mSize &&
            std::strncmp(handle->mPath, path, FileHandle::kMaxPath) == 0)
            return handle;
    }
    return nullptr;
}

// Only reports: the open goes on with the name it was given. For a write stream the name plays no
// further part.
void CheckStreamFileSystemName(const char* fsName) {
    const bool known = fsName && (std::strcmp(fsName, "DEV") == 0 || std::strcmp(fsName, "MEM") == 0);
    FILE_LAYER_ASSERT(known, "Stream opens name the file system \"DEV\" or \"MEM\"");
}

// The caller holds the lock. The handle is not in the table yet, so an open that fails has nothing
// to remove.
FileHandle* AcquireHandle(const char* path, int mode, uint32_t kind) {
    FileHandle* handle = sLayer->pool.Allocate();
    handle->Open(path, mode, kind);
    handle->SetStatus(kFileStatusOpening);
    return handle;
}

}  // namespace

Mutex& GetFileSystemLock() {
    // Built on first use and separate from the Layer, so it can be locked while sLayer is null.
    static Mutex lock;
    return lock;
}

bool Initialize(const Settings& settings) {
    Guard guard(GetFileSystemLock());
    if (sLayer) return true;
    sLayer = new Layer(settings.handleBlockCount);
    return true;
}

bool IsInitialized() {
    Guard guard(GetFileSystemLock());
    return sLayer != nullptr;
}

void Shutdown() {
    if (!sLayer) return;
    Layer* layer = sLayer;
    // Cleared before anything is destroyed, so a call into the layer while the file systems are
    // being deleted finds none.
    sLayer = nullptr;
    FILE_LAYER_ASSERT(layer->openHandles.empty(), "0 == sOpenHandles->size()");
    for (FileHandle* handle : layer->openHandles) {
        // Returned without telling its file system, which is about to go anyway.
        handle->mNumRefs = 0;
        handle->mStream = nullptr;
        layer->pool.Free(handle);
    }
    layer->openHandles.clear();
    // Moved out so that the pool and its handles go first: the file systems outlive the handles
    // whose mOwner points at them.
    std::vector<FileSystem*> mounts = std::move(layer->mounts);
    delete layer;
    for (FileSystem* fileSystem : mounts) delete fileSystem;
}

FileSystem* Mount(FileSystem* fileSystem, const char* spec, bool atFront) {
    if (!fileSystem) return nullptr;
    Guard guard(GetFileSystemLock());
    // Init runs before the list is touched, so no search meets a file system that failed to
    // initialise.
    if (!sLayer || !fileSystem->Init(spec)) return nullptr;
    if (atFront) {
        sLayer->mounts.insert(sLayer->mounts.begin(), fileSystem);
    } else {
        sLayer->mounts.push_back(fileSystem);
    }
    return fileSystem;
}

void SetFileSystemEnabled(FileSystem* fileSystem, bool enabled) {
    Guard guard(GetFileSystemLock());
    if (!sLayer) return;
    // Compares addresses only; a pointer that is not in the list is never dereferenced.
    if (std::find(sLayer->mounts.begin(), sLayer->mounts.end(), fileSystem) != sLayer->mounts.end())
        fileSystem->SetEnabled(enabled);
}

FileHandle* Open(const char* path, int mode) {
    Guard guard(GetFileSystemLock());
    if (!sLayer || !path) return nullptr;
    const uint32_t hash = HashStringNoCase(path);
    // Sharing comes before the mount search, so a file that is already open is handed out again
    // even if a mount added in front since then has its own copy.
    if (FileHandle* shared = FindShareable(path, hash, mode)) {
        shared->AddRef();
        return shared;
    }
    FileHandle* handle = AcquireHandle(path, mode, kFileKindWholeFile);
    for (FileSystem* fileSystem : sLayer->mounts) {
        if (!fileSystem->IsEnabled()) continue;
        handle->mOwner = fileSystem;
        if (fileSystem->Open(handle)) {
            EnterOpenHandle(handle);
            return handle;
        }
    }
    handle->SetStatus(kFileStatusNotFound);
    return handle;
}

FileHandle* OpenStreamOn(const char* path, int mode, const char* fsName) {
    CheckStreamFileSystemName(fsName);
    Guard guard(GetFileSystemLock());
    if (!sLayer || !path) return nullptr;
    if (!sLayer->aliases.empty()) {
        auto alias = sLayer->aliases.find(path);
        // Looked up once, so aliases do not chain: with a to b and b to c, opening a opens b.
        if (alias != sLayer->aliases.end()) path = alias->second.c_str();
    }
    const HashedString name(fsName ? fsName : "");
    FileHandle* handle = AcquireHandle(path, mode, kFileKindStream);
    for (FileSystem* fileSystem : sLayer->mounts) {
        if (!fileSystem->IsEnabled() || fileSystem->GetName() != name) continue;
        if (fileSystem->OpenStream(handle)) {
            handle->mOwner = fileSystem;
            EnterOpenHandle(handle);
            return handle;
        }
    }
    handle->SetStatus(kFileStatusNotFound);
    return handle;
}

FileHandle* OpenWriteStreamOn(const char* path, int mode, const char* fsName) {
    CheckStreamFileSystemName(fsName);
    Guard guard(GetFileSystemLock());
    if (!sLayer || !path) return nullptr;
    FileHandle* handle = AcquireHandle(path, mode, kFileKindStream);
    if (!sLayer->mounts.empty()) {
        // Neither the enabled flag nor the aliases are consulted, and a refusal is not passed on
        // to another mount. A later Mount with atFront false becomes the new write target.
        FileSystem* back = sLayer->mounts.back();
        if (back->OpenWriteStream(handle)) {
            handle->mOwner = back;
            EnterOpenHandle(handle);
            return handle;
        }
    }
    handle->SetStatus(kFileStatusNotFound);
    return handle;
}

uint32_t Close(FileHandle* handle) {
    if (!handle) return 0xFFFFFFFFu;
    Guard guard(GetFileSystemLock());
    if (!sLayer) return 0xFFFFFFFFu;
    // Runs before the reference count is looked at, so the owner's Close is also called for a
    // handle that others still share.
    if (handle->mOwner) handle->mOwner->Close(handle);
    // With two holders the first Close ends here: the handle stays in the table and can still be
    // shared.
    if (handle->mNumRefs > 1) return handle->Release();

    std::vector<FileHandle*>& table = sLayer->openHandles;
    // Handles of failed opens were never entered in the table; searching for one would report a
    // false double close.
    if (!table.empty() && handle->GetStatus() != kFileStatusNotFound) {
        const uint32_t hash = handle->mPathName.GetHash();
        auto it = FirstWithHash(hash);
        while (it != table.end() && (*it)->mPathName.GetHash() == hash && *it != handle) ++it;
        // The hash only narrows the search; the pointer decides, since several handles may be open
        // on one path.
        if (it != table.end() && *it == handle) {
            table.erase(it);
        } else {
            FILE_LAYER_ASSERT(false, "Closed a handle that was already closed!");
        }
    }
    handle->Release();
    sLayer->pool.Free(handle);
    return 0;
}

uint32_t WaitForFile(FileHandle* handle) {
    if (!handle) return kFileStatusNullHandle;
    for (;;) {
        // Polled without the lock, so that another thread can take it and complete the request.
        // Any status but these two ends the wait, errors included.
        uint32_t status = handle->GetStatus();
        if (status != kFileStatusRequested && status != kFileStatusOpening) return status;
        Thread::Sleep(10);
    }
}

const uint8_t* GetData(FileHandle* handle) {
    FILE_LAYER_ASSERT(handle, "NULL != GetFileHandle(handle)");
    return handle ? handle->mBuffer : nullptr;
}

uint32_t GetSize(FileHandle* handle) {
    FILE_LAYER_ASSERT(handle, "NULL != GetFileHandle(handle)");
    return handle ? handle->mSize : 0;
}

uint32_t GetLastReadCount(FileHandle* handle) {
    FILE_LAYER_ASSERT(handle, "NULL != GetFileHandle(handle)");
    return handle ? handle->mLastRead : 0;
}

namespace {

// One read or write request. A file system that cannot serve it leaves the handle untouched; the
// request then ends as an I/O error with nothing moved, so no one waits for it for ever.
template <typename Call>
void Request(FileHandle* handle, uint32_t size, void* buffer, Call call) {
    if (!handle) return;
    Guard guard(GetFileSystemLock());
    if (!handle->mOwner) return;
    // Set before the call so that a file system that leaves the handle untouched can be recognised
    // afterwards.
    handle->SetStatus(kFileStatusRequested);
    handle->mBuffer = static_cast<uint8_t*>(buffer);
    handle->mRequested = size;
    // Either sign of failure is enough. If the call returns true for 64 bytes but the status is
    // still kFileStatusRequested, the request ends with kFileStatusIOError and a last-read count
    // of 0.
    if (!call(handle->mOwner, handle) || handle->GetStatus() == kFileStatusRequested) {
        handle->mLastRead = 0;
        handle->SetStatus(kFileStatusIOError);
    }
}

}  // namespace

void Read(FileHandle* handle, uint32_t size, void* destination) {
    Request(handle, size, destination, [](FileSystem* fs, FileHandle* h) { return fs->Read(h); });
}

void Write(FileHandle* handle, uint32_t size, const void* source) {
    // The file system only reads from the buffer of a write request.
    Request(handle, size, const_cast<void*>(source), [](FileSystem* fs, FileHandle* h) { return fs->Write(h); });
}

void Seek(FileHandle* handle, uint32_t position) {
    if (!handle) return;
    Guard guard(GetFileSystemLock());
    // Does not touch the stream, so Tell reports the new position before any transfer has
    // happened.
    handle->mPosition = position;
}

uint32_t Tell(FileHandle* handle) {
    if (!handle) return 0;
    Guard guard(GetFileSystemLock());
    return static_cast<uint32_t>(handle->mPosition);
}

char* Gets(FileHandle* handle, char* buffer, int size) {
    if (!handle) return nullptr;
    Guard guard(GetFileSystemLock());
    if (!handle->mOwner) return nullptr;
    // Bypasses Request: no status, buffer or size is prepared on the handle here.
    return handle->mOwner->Gets(handle, buffer, size);
}

void SetFileSystemAlias(const char* path, const char* target) {
    if (!path || !target) return;
    Guard guard(GetFileSystemLock());
    // A second alias for the same path replaces the first. Only OpenStreamOn looks here, so
    // handles already open and whole-file opens are unaffected.
    if (sLayer) sLayer->aliases[path] = target;
}

void ClearFileSystemAliases() {
    Guard guard(GetFileSystemLock());
    if (sLayer) sLayer->aliases.clear();
}

void AddAddOn(const AddOnRecord& record) {
    Guard guard(GetFileSystemLock());
    if (sLayer) sLayer->addOns.push_back(record);
}

std::vector<AddOnRecord> GetAddOns() {
    Guard guard(GetFileSystemLock());
    // The copy is made under the lock, so the caller can walk it without holding it. The
    // fileSystem pointers inside still refer to mounts that Shutdown deletes.
    return sLayer ? sLayer->addOns : std::vector<AddOnRecord>();
}

}  // namespace OrvuFile
