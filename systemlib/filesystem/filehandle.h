#pragma once
// One open file of the file layer (OrvuFile). Handles come from the layer's pool and are never
// made by callers; the file systems fill them in under the layer's lock.
#include <atomic>
#include <cstdint>

#include "util/hashedstring.h"

class FileSystem;

// What a handle holds.
enum FileKind : uint32_t {
    kFileKindWholeFile = 0,
    kFileKindStream = 3,
    kFileKindUnused = 5,  // a pooled handle that was never opened
};

enum FileStatus : uint32_t {
    kFileStatusConstructed = 0,
    kFileStatusRequested = 1,  // a read or write request was issued
    kFileStatusOpening = 2,
    kFileStatusReady = 3,  // loaded, stream open, or the last request completed
    kFileStatusReset = 4,
    kFileStatusDestroyed = 5,
    kFileStatusNotFound = 6,
    kFileStatusIOError = 7,    // short read in binary mode, short write, folder creation failed
    kFileStatusNullHandle = 9  // the answer of OrvuFile::WaitForFile for no handle; never stored
};

// Modes: binary ("rb"/"wb") or text ("r"/"w"; there is no line-end translation on this platform).
enum FileMode : int { kFileModeBinary = 0, kFileModeText = 1 };

class FileHandle {
public:
    static constexpr size_t kMaxPath = 255;

    FileHandle();
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Reset, then one reference with the path (cut to 255 characters), mode and kind.
    void Open(const char* path, int mode, uint32_t kind);
    // Back to the pooled state; frees an owned buffer. The handle must hold no reference.
    void Reset();
    uint32_t AddRef() { return ++mNumRefs; }
    // Drops a reference (0 stays 0); the handle is Reset when none is left.
    uint32_t Release();
    // Replaces the path and its hash, so the open-handle table files the handle under the new path.
    void SetPath(const char* path);

    uint32_t GetStatus() const { return mStatus.load(std::memory_order_acquire); }
    void SetStatus(uint32_t status) { mStatus.store(status, std::memory_order_release); }

    // Gives the handle a buffer it frees when it is reset (allocated with MemAlloc).
    void TakeBuffer(uint8_t* buffer) {
        FreeOwnedBuffer();
        mBuffer = buffer;
        mOwnsBuffer = true;
    }

    uint32_t mKind = kFileKindUnused;
    uint32_t mNumRefs = 0;
    char mPath[kMaxPath + 1] = {};
    HashedString mPathName;
    int mMode = kFileModeBinary;
    uint32_t mSize = 0;
    uint32_t mLastRead = 0;
    // Whole file: the loaded bytes. Stream: the caller's buffer of the current request.
    uint8_t* mBuffer = nullptr;
    uint64_t mPosition = 0;
    uint64_t mRequested = 0;
    FileSystem* mOwner = nullptr;
    // The file system's open stream object; null when none.
    void* mStream = nullptr;
    bool mOwnsBuffer = false;

private:
    void FreeOwnedBuffer();

    std::atomic<uint32_t> mStatus{kFileStatusConstructed};
};
