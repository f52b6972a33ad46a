/*
 * Keeps whole files as heap blocks in a table keyed by path hash and serves handles straight from
 * them. Preloading fills the table by single files or whole archives, and UnloadGroup removes
 * entries by group. A handle that opens an entry pins it through mStream; Drop takes an entry out
 * of the table at once but parks a pinned one in mDropped, and the Close that removes the last pin
 * frees it. The preload, unload and IsPreloaded calls take the layer's lock themselves, while the
 * handle operations rely on their caller holding it.
 */
#include "systemlib/filesystem/memoryfilesystem.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"
#include "systemlib/mutex.h"
#include "systemlib/orvufile.h"
#include "util/ziputil.h"

namespace {

// Preloads and group removals run beside opens on other threads; they take the layer's lock.
using Guard = std::lock_guard<Mutex>;

void FreeEntry(uint8_t* data) { MemFree(data); }

}  // namespace

MemoryFileSystem::~MemoryFileSystem() {
    // An entry is in the table or in mDropped, not in both, so its block is freed once. Pins are
    // not looked at here, so handles have to be closed before the file system goes.
    for (auto& [hash, entry] : mEntries) {
        FreeEntry(entry->data);
        delete entry;
    }
    for (Entry* entry : mDropped) {
        FreeEntry(entry->data);
        delete entry;
    }
}

MemoryFileSystem::Entry* MemoryFileSystem::Find(const char* path) const {
    if (!path) return nullptr;
    // Different paths can share a hash, which is why the table is a multimap and the text has the
    // last word.
    auto [first, last] = mEntries.equal_range(HashStringNoCase(path));
    for (auto it = first; it != last; ++it) {
        // The hash folds ASCII letters only, and so does this comparison.
        if (::strcasecmp(it->second->path.c_str(), path) == 0) return it->second;
    }
    return nullptr;
}

// The table owns data only when the result is true; on false the caller still has to free it. Both
// preload methods look the path up beforehand under the same lock, so their Add finds the path
// free.
bool MemoryFileSystem::Add(const char* path, uint32_t group, uint8_t* data, uint32_t size) {
    if (Find(path)) return false;
    auto* entry = new Entry;
    entry->path = path;
    entry->group = group;
    entry->size = size;
    entry->data = data;
    mEntries.emplace(HashStringNoCase(path), entry);
    return true;
}

void MemoryFileSystem::Pin(FileHandle* handle, Entry* entry) {
    ++entry->pins;
    handle->mStream = entry;
}

void MemoryFileSystem::Drop(Table::iterator it) {
    Entry* entry = it->second;
    // Erased whether pinned or not, so later opens no longer find the entry and the same path can
    // be preloaded anew.
    mEntries.erase(it);
    if (entry->pins > 0) {
        entry->dropped = true;
        mDropped.insert(entry);
        return;
    }
    FreeEntry(entry->data);
    delete entry;
}

bool MemoryFileSystem::Exists(FileHandle* handle) { return Find(handle->mPath) != nullptr; }

bool MemoryFileSystem::Open(FileHandle* handle) {
    Entry* entry = Find(handle->mPath);
    if (!entry) return false;
    handle->mBuffer = entry->data;
    // The block belongs to the entry and may serve several handles, so this handle must not free
    // it.
    handle->mOwnsBuffer = false;
    handle->mSize = entry->size;
    // Remembered so that the entry outlives the handle; whole-file handles are not streams.
    Pin(handle, entry);
    handle->SetStatus(kFileStatusReady);
    return true;
}

bool MemoryFileSystem::Write(FileHandle*) {
    ORVU_BREAK_AT();
    return false;
}

bool MemoryFileSystem::WriteFile(FileHandle*) {
    ORVU_BREAK_AT();
    return false;
}

bool MemoryFileSystem::OpenStream(FileHandle* handle) {
    Entry* entry = Find(handle->mPath);
    if (!entry) return false;
    Pin(handle, entry);
    handle->mSize = entry->size;
    // A fresh stream asks for the whole entry. Read copies into mBuffer, which has to be set
    // before that.
    handle->mRequested = entry->size;
    handle->mBuffer = nullptr;
    handle->mLastRead = 0;
    handle->mPosition = 0;
    handle->SetStatus(kFileStatusReady);
    return true;
}

bool MemoryFileSystem::OpenWriteStream(FileHandle*) {
    ORVU_BREAK_AT();
    return false;
}

bool MemoryFileSystem::Read(FileHandle* handle) {
    auto* entry = static_cast<Entry*>(handle->mStream);
    // Whole-file handles carry their pin in mStream too, so only the kind tells whether this is a
    // stream.
    if (!entry || handle->mKind != kFileKindStream) return false;
    uint64_t count = 0;
    // With 100 bytes stored, position 90 and 50 requested, 10 are copied, which leaves position
    // 100 and 40 requested. At or past the end the count stays 0, and this test keeps the
    // subtraction from wrapping.
    if (handle->mPosition < entry->size)
        count = std::min<uint64_t>(handle->mRequested, entry->size - handle->mPosition);
    if (count) std::memcpy(handle->mBuffer, entry->data + handle->mPosition, static_cast<size_t>(count));
    handle->mPosition += count;
    handle->mRequested -= count;
    handle->mLastRead = static_cast<uint32_t>(count);
    handle->SetStatus(kFileStatusReady);
    return true;
}

// Nothing has to move, since Read takes its offset from mPosition each time.
bool MemoryFileSystem::Seek(FileHandle* handle) {
    return handle->mStream != nullptr && handle->mKind == kFileKindStream;
}

void MemoryFileSystem::Close(FileHandle* handle) {
    auto* entry = static_cast<Entry*>(handle->mStream);
    // The layer closes a shared handle once per reference; the pin goes with the last one.
    if (!entry || handle->mNumRefs > 1) return;
    handle->mStream = nullptr;
    // An entry still in the table stays there without pins, ready for the next open; only a
    // dropped one is freed here.
    if (--entry->pins == 0 && entry->dropped) {
        mDropped.erase(entry);
        FreeEntry(entry->data);
        delete entry;
    }
}

uint32_t MemoryFileSystem::Tell(FileHandle*) {
    ORVU_BREAK_AT();
    return 0;
}

char* MemoryFileSystem::Gets(FileHandle*, char*, int) {
    ORVU_BREAK_AT();
    return nullptr;
}

uint32_t MemoryFileSystem::PreloadArchive(uint32_t size, const void* data) {
    Guard guard(OrvuFile::GetFileSystemLock());
    unzFile archive = OpenMemoryArchive(data, size);
    // A report names the step that failed; what this archive entered so far is dropped again.
    auto fail = [&]() {
        ORVU_BREAK_AT();
        if (archive) unzClose(archive);
        // mNextGroup is raised only on success, so here it is still this archive's number. The
        // next iterator is taken before Drop erases the current element; a multimap keeps its
        // other iterators valid.
        for (auto it = mEntries.begin(); it != mEntries.end();) {
            auto next = std::next(it);
            if (it->second->group == mNextGroup) Drop(it);
            it = next;
        }
        return kInvalidGroup;
    };
    if (!archive || unzGoToFirstFile(archive) != UNZ_OK) return fail();
    const uint32_t group = mNextGroup;
    for (;;) {
        unz_file_info64 info;
        char name[FileHandle::kMaxPath + 1];
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return fail();
        // A name the buffer cannot hold whole would come back cut and unterminated.
        if (info.size_filename >= sizeof name) return fail();
        // A name already present, from an earlier preload or from earlier in this archive, is
        // skipped and keeps its first bytes.
        if (!Find(name)) {
            // Checked before the allocation, so a declared size that is refused never reaches
            // MemAlloc.
            if (!IsPlausibleZipMemberSize(info.compressed_size, info.uncompressed_size,
                                          static_cast<int>(info.compression_method)))
                return fail();
            if (unzOpenCurrentFile(archive) != UNZ_OK) return fail();
            const auto memberSize = static_cast<size_t>(info.uncompressed_size);
            auto* bytes = static_cast<uint8_t*>(MemAlloc(memberSize + 1));
            // The extra zero byte lets text be used as a C string; the entry's size does not count
            // it.
            bytes[memberSize] = 0;
            if (!ReadCurrentUnzipMember(archive, bytes, memberSize)) {
                FreeEntry(bytes);
                return fail();
            }
            Add(name, group, bytes, static_cast<uint32_t>(memberSize));
        }
        int next = unzGoToNextFile(archive);
        if (next == UNZ_END_OF_LIST_OF_FILE) break;
        if (next != UNZ_OK) return fail();
    }
    unzClose(archive);
    // The number is used up even when every name was already present; UnloadGroup then finds no
    // entry and returns false.
    ++mNextGroup;
    return group;
}

bool MemoryFileSystem::UnloadGroup(uint32_t group) {
    Guard guard(OrvuFile::GetFileSystemLock());
    bool any = false;
    for (auto it = mEntries.begin(); it != mEntries.end();) {
        auto next = std::next(it);
        if (it->second->group == group) {
            Drop(it);
            any = true;
        }
        it = next;
    }
    return any;
}

bool MemoryFileSystem::IsPreloaded(const char* path) {
    Guard guard(OrvuFile::GetFileSystemLock());
    return Find(path) != nullptr;
}

bool MemoryFileSystem::PreloadFile(const char* path, const void* data, uint32_t size) {
    Guard guard(OrvuFile::GetFileSystemLock());
    if (!path) return false;
    if (Find(path)) {
        std::printf("Already preloaded %s, returning\n", path);
        return true;
    }
    // Widened to 64 bits before 1 is added, because a size of 4294967295 would otherwise wrap to
    // 0.
    auto* bytes = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(size) + 1));
    // memcpy must not get a null pointer even for 0 bytes, so the test lets an empty file come
    // with null data.
    if (size) std::memcpy(bytes, data, size);
    bytes[size] = 0;
    Add(path, kSingleFileGroup, bytes, size);
    return true;
}
