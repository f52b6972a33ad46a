/*
 * Reads and writes disk files for handles whose path is put behind the root folder. Whole-file
 * loads and saves finish within one call, while streams keep a heap-allocated LocalStream in the
 * handle's mStream until Close deletes it. Each stream transfer first seeks to the handle's
 * mPosition, then moves that position and lowers mRequested by what was transferred, so the handle
 * and not the FILE decides where the next transfer starts. Written data goes through an
 * AtomicFileWriter, and a failed Commit turns the handle's status into an I/O error.
 */
#include "systemlib/filesystem/localfilesystem.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"

namespace {

const char* ReadMode(int mode) { return mode == kFileModeText ? "r" : "rb"; }

// A read stream or a write stream with the temporary file it writes.
struct LocalStream {
    // With a writer set this is the writer's own FILE, so CloseStream closes it directly only when
    // there is no writer.
    FILE* file = nullptr;
    FileUtil::AtomicFileWriter* writer = nullptr;
};

// Null when no stream is attached, which callers test before they use the result.
LocalStream* StreamOf(FileHandle* handle) { return static_cast<LocalStream*>(handle->mStream); }

// Names are case-sensitive here, so the exact-name test is whether the entry exists.
bool HasExactName(const std::string& fullPath) {
    struct stat st;
    return ::stat(FileUtil::ToDiskPath(fullPath).c_str(), &st) == 0;
}

// Opens a file for reading; a folder does not open.
FILE* OpenForReading(const std::string& fullPath, int mode) {
    FILE* file = FileUtil::OpenFile(fullPath, ReadMode(mode));
    if (!file) return nullptr;
    struct stat st;
    // On POSIX systems fopen can succeed on a folder in read mode, so the type is checked after
    // opening. Asking the descriptor rather than the path makes the answer concern the very file
    // that was opened.
    if (::fstat(::fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

FILE* OpenExactName(const std::string& fullPath, int mode) {
    return HasExactName(fullPath) ? OpenForReading(fullPath, mode) : nullptr;
}

// The handle takes over the stream and starts at position 0 without a buffer, so one has to be set
// before Read or Write uses it. mRequested keeps its value.
void AttachStream(FileHandle* handle, LocalStream* stream, uint32_t size) {
    handle->mSize = size;
    handle->mStream = stream;
    handle->mBuffer = nullptr;
    handle->mLastRead = 0;
    handle->mPosition = 0;
    handle->SetStatus(kFileStatusReady);
}

// The file length, or -1 when it cannot be had or does not fit the 32-bit sizes of the layer.
int64_t LengthOf(FILE* file) {
    // Measures by seeking to the end, then returns to the start so that the caller's first read
    // begins at byte 0. The largest length accepted is 4294967294; one byte more gives -1.
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0 || length < 0 || static_cast<uint64_t>(length) >= 0xFFFFFFFFull) return -1;
    return length;
}

void CloseStream(FileHandle* handle, LocalStream* stream) {
    if (stream->writer) {
        // The warning needs the target's name from the writer, so the writer is deleted only after
        // this block.
        if (!stream->writer->Commit()) {
            handle->SetStatus(kFileStatusIOError);
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WARNING] Could not write %s",
                stream->writer->GetTarget().c_str());
        }
        delete stream->writer;
    } else if (stream->file) {
        std::fclose(stream->file);
    }
    delete stream;
}

}  // namespace

LocalFileSystem::LocalFileSystem() = default;

LocalFileSystem::~LocalFileSystem() = default;

const std::string& LocalFileSystem::GetRoot() {
    // A constant, not a global each constructor rewrites: file systems are made on several
    // threads while others read it.
    static const std::string kBasePath = "../";
    return kBasePath;
}

bool LocalFileSystem::Init(const char* spec) {
    std::vector<std::string> pieces = SplitSpec(spec);
    // "DEV=../mods/a" gives the name "DEV" and the root "../mods/a/". With fewer than two pieces
    // mRoot is not touched; on a new object it is empty.
    if (pieces.size() < 2) return FileSystem::Init(spec);
    SetName(pieces[0].c_str());
    mRoot = pieces[1] + "/";
    mEnabled = true;
    return true;
}

// Tests by opening the file, so a folder or a file that cannot be opened for reading counts as
// absent.
bool LocalFileSystem::Exists(FileHandle* handle) {
    FILE* file = OpenExactName(FullPath(handle), handle->mMode);
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool LocalFileSystem::Open(FileHandle* handle) {
    handle->SetStatus(kFileStatusOpening);
    std::string path = FullPath(handle);
    if (!HasExactName(path)) return false;
    FILE* file = OpenForReading(path, handle->mMode);
    if (!file) {
        handle->SetStatus(kFileStatusNotFound);
        return false;
    }
    int64_t length = LengthOf(file);
    if (length < 0) {
        std::fclose(file);
        handle->SetStatus(kFileStatusIOError);
        return false;
    }
    // Text mode needs room for a terminator: 10 bytes of text take 11, while 10 binary bytes take
    // 10. An empty binary file gives 0, which the allocation raises to 1.
    const size_t capacity = static_cast<size_t>(length) + (handle->mMode == kFileModeText ? 1 : 0);
    // At least one byte, so an empty file still has data to point at.
    auto* buffer = static_cast<uint8_t*>(MemAlloc(capacity ? capacity : 1));
    // The handle receives the buffer before the read, so a short read needs no release here.
    handle->TakeBuffer(buffer);
    size_t read = std::fread(buffer, 1, static_cast<size_t>(length), file);
    std::fclose(file);
    // Whatever the read did not fill (the text terminator, a short read) is zero.
    std::memset(buffer + read, 0, (capacity ? capacity : 1) - read);
    handle->mSize = static_cast<uint32_t>(read);
    handle->mLastRead = static_cast<uint32_t>(read);
    handle->SetStatus(kFileStatusReady);
    // Fewer bytes than measured is an error in binary mode only, because C text mode may translate
    // line ends on some platforms. The result is true either way: the file was found and opened,
    // and the status tells how the read went.
    if (read < static_cast<size_t>(length) && handle->mMode == kFileModeBinary) handle->SetStatus(kFileStatusIOError);
    return true;
}

bool LocalFileSystem::WriteFile(FileHandle* handle) {
    std::string path = FullPath(handle);
    // A path without a folder part is written in the working folder; there is nothing to create.
    std::string folder = FileUtil::GetParentPath(path);
    if (!folder.empty() && !FileUtil::MakeDirectoryTree(folder)) {
        handle->SetStatus(kFileStatusIOError);
        return false;
    }
    FileUtil::AtomicFileWriter writer;
    if (!writer.Open(path)) {
        handle->SetStatus(kFileStatusIOError);
        return false;
    }
    // Commit runs only after a full Write. Once the temporary file is open the result is true, and
    // the status tells whether the data was written.
    bool ok = writer.Write(handle->mBuffer, handle->mSize) && writer.Commit();
    handle->SetStatus(ok ? kFileStatusReady : kFileStatusIOError);
    return true;
}

bool LocalFileSystem::OpenStream(FileHandle* handle) {
    FILE* file = OpenExactName(FullPath(handle), handle->mMode);
    // Unlike Open, a failure here leaves the handle's status as it was.
    if (!file) return false;
    int64_t length = LengthOf(file);
    if (length < 0) {
        std::fclose(file);
        return false;
    }
    AttachStream(handle, new LocalStream{file, nullptr}, static_cast<uint32_t>(length));
    return true;
}

bool LocalFileSystem::OpenWriteStream(FileHandle* handle) {
    auto* writer = new FileUtil::AtomicFileWriter;
    if (!writer->Open(FullPath(handle))) {
        delete writer;
        return false;
    }
    // The handle takes over the writer through the stream; until this point a failure has to
    // delete it here. A new file starts with size 0.
    AttachStream(handle, new LocalStream{writer->GetFile(), writer}, 0);
    return true;
}

namespace {

// Position 10 with 100 requested and 40 transferred becomes position 50, 60 still requested and
// mLastRead 40. The subtraction cannot wrap, since fread and fwrite return at most the number of
// items asked for.
void FinishTransfer(FileHandle* handle, size_t count) {
    handle->SetStatus(kFileStatusReady);
    handle->mPosition += count;
    handle->mRequested -= count;
    handle->mLastRead = static_cast<uint32_t>(count);
}

}  // namespace

bool LocalFileSystem::Read(FileHandle* handle) {
    LocalStream* stream = StreamOf(handle);
    if (!stream) return false;
    // mPosition may have been changed since the last transfer, so the FILE is moved there first.
    Seek(handle);
    size_t count = std::fread(handle->mBuffer, 1, static_cast<size_t>(handle->mRequested), stream->file);
    FinishTransfer(handle, count);
    return true;
}

bool LocalFileSystem::Write(FileHandle* handle) {
    LocalStream* stream = StreamOf(handle);
    if (!stream) return false;
    Seek(handle);
    // Kept because FinishTransfer lowers mRequested before the comparison. The error status must
    // also come after that call, which sets the status to ready.
    const size_t requested = static_cast<size_t>(handle->mRequested);
    size_t count = std::fwrite(handle->mBuffer, 1, requested, stream->file);
    FinishTransfer(handle, count);
    // A short write stays an error: the stream's file is not put in place when it closes.
    if (count < requested) handle->SetStatus(kFileStatusIOError);
    return true;
}

bool LocalFileSystem::Seek(FileHandle* handle) {
    LocalStream* stream = StreamOf(handle);
    return stream && ::fseeko(stream->file, static_cast<off_t>(handle->mPosition), SEEK_SET) == 0;
}

void LocalFileSystem::Close(FileHandle* handle) {
    LocalStream* stream = StreamOf(handle);
    if (!stream) return;
    // Cleared before the release, so a second Close finds no stream and does nothing.
    handle->mStream = nullptr;
    CloseStream(handle, stream);
}

uint32_t LocalFileSystem::Tell(FileHandle* handle) {
    LocalStream* stream = StreamOf(handle);
    return stream ? static_cast<uint32_t>(::ftello(stream->file)) : 0;
}

char* LocalFileSystem::Gets(FileHandle* handle, char* buffer, int size) {
    Seek(handle);
    LocalStream* stream = StreamOf(handle);
    if (!stream || !buffer || size <= 0) return nullptr;
    // fgets does not tell how many bytes it consumed, so the count comes from the positions around
    // it. A line of four bytes read at position 100 ends at 104, which gives count 4.
    off_t before = ::ftello(stream->file);
    char* result = std::fgets(buffer, size, stream->file);
    off_t after = ::ftello(stream->file);
    uint64_t count = after > before ? static_cast<uint64_t>(after - before) : 0;
    handle->SetStatus(kFileStatusReady);
    handle->mPosition = static_cast<uint64_t>(after < 0 ? 0 : after);
    // A line can be longer than what was requested, so the remainder stops at 0 instead of
    // wrapping.
    handle->mRequested = handle->mRequested > count ? handle->mRequested - count : 0;
    handle->mLastRead = static_cast<uint32_t>(count);
    return result;
}

uint32_t LocalFileSystem::PreloadArchive(uint32_t, const void*) {
    ORVU_BREAK_AT_MSG("Unsupported");
    return kInvalidGroup;
}

bool LocalFileSystem::UnloadGroup(uint32_t) {
    ORVU_BREAK_AT_MSG("Unsupported");
    return false;
}
