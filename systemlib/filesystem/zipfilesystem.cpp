/*
 * Serves the members of one zip archive, which Init opens read-only and the destructor gives up.
 * Open unpacks a whole member into a buffer for the handle, whereas OpenStream leaves the member
 * open in mStream for Read and Gets to consume forward until Close. Both find the member by the
 * handle's path through ZipNameIndex. For streams mPosition counts the bytes consumed, and its
 * distance to mSize bounds further reads.
 */
#include "systemlib/filesystem/zipfilesystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"
#include "util/zip/ziphash.h"

namespace {

zip_file_t* MemberOf(FileHandle* handle) { return static_cast<zip_file_t*>(handle->mStream); }

}  // namespace

ZipFileSystem::~ZipFileSystem() {
    // zip_discard closes the archive without writing anything back. The pointer is null when Init
    // did not open one.
    if (mArchive) zip_discard(mArchive);
}

bool ZipFileSystem::Init(const char* spec) {
    std::vector<std::string> pieces = SplitSpec(spec);
    // "DEV=a.zip" gives the name "DEV" and opens "a.zip". There is no plain form here, since a
    // spec of one piece names no archive.
    if (pieces.size() < 2) return false;
    SetName(pieces[0].c_str());
    mEnabled = true;
    int error = ZIP_ER_OK;
    // The bundles are never changed through the file layer.
    mArchive = OpenZipArchive(pieces[1], ZIP_RDONLY, &error);
    return mArchive != nullptr;
}

bool ZipFileSystem::Exists(FileHandle*) {
    ORVU_BREAK_AT_MSG("Not Implemented");
    return false;
}

zip_int64_t ZipFileSystem::FindMember(const FileHandle* handle) const {
    // Without an open archive each path counts as missing, so the lookup is not handed a null
    // archive.
    return mArchive ? ZipNameIndex::Lookup(mArchive, handle->mPath) : ZipNameIndex::kMissing;
}

zip_file_t* ZipFileSystem::OpenMember(zip_int64_t index, zip_stat_t& stat) {
    return OpenZipMember(mArchive, index, stat);
}

bool ZipFileSystem::Open(FileHandle* handle) {
    handle->SetStatus(kFileStatusOpening);
    zip_int64_t index = FindMember(handle);
    if (index < 0) {
        handle->SetStatus(kFileStatusNotFound);
        return false;
    }
    zip_stat_t stat;
    zip_file_t* member = OpenMember(index, stat);
    if (!member) return false;
    // A member of 10 bytes takes 11: the last one is a zero terminator that mSize does not count.
    // The handle receives the buffer before the read, so the failing path does not free it.
    auto* buffer = static_cast<uint8_t*>(MemAlloc(stat.size + 1));
    handle->TakeBuffer(buffer);
    buffer[stat.size] = 0;
    // The member must end where it said it would; its end is also where the CRC is checked.
    const bool whole = ReadWholeZipMember(member, buffer, stat.size);
    // A statement of its own, so that a failed read does not skip the close. Success needs both
    // results.
    const bool closed = zip_fclose(member) == 0;
    if (whole && closed) {
        handle->mSize = static_cast<uint32_t>(stat.size);
        handle->SetStatus(kFileStatusReady);
        return true;
    }
    // Some bytes may already be in the buffer; size 0 keeps them from passing as content.
    handle->mSize = 0;
    handle->SetStatus(kFileStatusIOError);
    return false;
}

bool ZipFileSystem::Write(FileHandle*) { return false; }

bool ZipFileSystem::WriteFile(FileHandle*) {
    ORVU_BREAK_AT();
    return false;
}

bool ZipFileSystem::OpenStream(FileHandle* handle) {
    zip_stat_t stat;
    zip_file_t* member = OpenMember(FindMember(handle), stat);
    if (!member) return false;
    handle->mStream = member;
    handle->mSize = static_cast<uint32_t>(stat.size);
    // The whole member counts as requested at first. The buffer is null until one is set, which
    // must happen before Read.
    handle->mRequested = stat.size;
    handle->mBuffer = nullptr;
    handle->mLastRead = 0;
    handle->mPosition = 0;
    handle->SetStatus(kFileStatusReady);
    return true;
}

bool ZipFileSystem::OpenWriteStream(FileHandle*) { return false; }

bool ZipFileSystem::Read(FileHandle* handle) {
    zip_file_t* member = MemberOf(handle);
    if (!member) return false;
    // A member that inflates to more than it declared is cut at its declared size: readers stop
    // where the position reaches the size.
    const uint64_t left = handle->mPosition < handle->mSize ? handle->mSize - handle->mPosition : 0;
    // With size 100, position 90 and 50 requested, at most 10 bytes are asked for. If they arrive,
    // the position is 100, 40 stay requested and mLastRead is 10.
    uint64_t count = ReadZipMember(member, handle->mBuffer, std::min(handle->mRequested, left));
    handle->SetStatus(kFileStatusReady);
    handle->mPosition += count;
    handle->mRequested -= count;
    handle->mLastRead = static_cast<uint32_t>(count);
    return true;
}

bool ZipFileSystem::Seek(FileHandle* handle) { return MemberOf(handle) != nullptr; }

void ZipFileSystem::Close(FileHandle* handle) {
    zip_file_t* member = MemberOf(handle);
    if (!member) return;
    // Every member is closed here, music banks included: one left open would stay allocated
    // until the archive goes.
    zip_fclose(member);
    handle->mStream = nullptr;
}

uint32_t ZipFileSystem::Tell(FileHandle*) {
    ORVU_ASSERT(false);
    return 0;
}

char* ZipFileSystem::Gets(FileHandle* handle, char* buffer, int size) {
    zip_file_t* member = MemberOf(handle);
    if (!member) return nullptr;
    uint64_t consumed = handle->mPosition;
    int stored = 0;
    // "ab\r\n" is stored as "ab\n" while consumed grows by 4, since a dropped carriage return
    // still counts toward the position. One place stays free for the terminator: size 4 takes at
    // most 3 characters, and the rest of a longer line comes with the next call.
    while (size - stored > 1 && consumed < handle->mSize) {
        char c;
        if (zip_fread(member, &c, 1) != 1) break;
        ++consumed;
        if (c == '\r') continue;
        buffer[stored++] = c;
        if (c == '\n') break;
    }
    if (size > 0) buffer[stored] = '\0';
    handle->mPosition = consumed;
    // Null means that no character was stored, as at the end of the member. An empty line still
    // stores its "\n" and so differs from the end.
    return stored == 0 ? nullptr : buffer;
}

uint32_t ZipFileSystem::PreloadArchive(uint32_t, const void*) {
    ORVU_BREAK_AT_MSG("Unsupported");
    return kInvalidGroup;
}

bool ZipFileSystem::UnloadGroup(uint32_t) {
    ORVU_BREAK_AT_MSG("Unsupported");
    return false;
}
