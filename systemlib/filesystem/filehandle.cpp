/*
 * Runs the life cycle of a pooled file handle: Open resets it and takes the first reference, and
 * the Release that drops the last one resets it again, freeing an owned buffer.
 */
#include "systemlib/filesystem/filehandle.h"

#include <cstdlib>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"

FileHandle::FileHandle() = default;

FileHandle::~FileHandle() {
    // Reset asserts that no reference is left, so the count is cleared first.
    mNumRefs = 0;
    Reset();
    SetStatus(kFileStatusDestroyed);
}

void FileHandle::Open(const char* path, int mode, uint32_t kind) {
    Reset();
    mKind = kind;
    mNumRefs = 1;
    mMode = mode;
    ORVU_ASSERT(NULL != path);
    SetPath(path ? path : "");
}

void FileHandle::SetPath(const char* path) {
    std::memset(mPath, 0, sizeof mPath);
    // The zero fill above supplies the terminator, since strncpy writes at most 255 of the 256
    // bytes.
    std::strncpy(mPath, path, kMaxPath);
    mPathName = HashedString(mPath);
}

void FileHandle::Reset() {
    ORVU_ASSERT(0 == mNumRefs);
    SetStatus(kFileStatusReset);
    mPathName = HashedString();
    mSize = 0;
    mLastRead = 0;
    mPosition = 0;
    mRequested = 0;
    mOwner = nullptr;
    mStream = nullptr;
    FreeOwnedBuffer();
}

uint32_t FileHandle::Release() {
    if (mNumRefs == 0) return 0;
    if (--mNumRefs == 0) Reset();
    return mNumRefs;
}

void FileHandle::FreeOwnedBuffer() {
    if (mOwnsBuffer) MemFree(mBuffer);
    mBuffer = nullptr;
    mOwnsBuffer = false;
}
