/*
 * Builds zip archives through minizip and reads members back out of archives that lie in memory.
 * On the writing side one handle moves from Open through the Add calls to Close, and AddFile only
 * loads the source before passing it to AddBuffer. On the reading side OpenMemoryArchive hands
 * minizip a table of callbacks that walk a Cursor over the caller's block. ReadUnzipEntry then
 * finds a member, checks its declared size, opens it and lets ReadCurrentUnzipMember drain and
 * close it. Finding a member moves the archive's current position, so reads on one handle must not
 * be interleaved.
 */
#include "util/ziputil.h"

#include <algorithm>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "util/compressedstring.h"

// Methods other than stored and deflated are held only to the size cap.
bool IsPlausibleZipMemberSize(uint64_t compressedSize, uint64_t uncompressedSize, int method) {
    if (uncompressedSize > kMaxZipMemberSize) return false;
    if (method == 0) return uncompressedSize == compressedSize;
    // A little slack over the deflate bound covers tiny members.
    if (method == Z_DEFLATED) return uncompressedSize <= compressedSize * kMaxDeflateRatio + 1024;
    return true;
}

// The result is lost here, so a caller who needs to know that the archive was finished must call
// Close itself.
ZipWriter::~ZipWriter() { Close(); }

bool ZipWriter::Open(const std::string& path) {
    // An archive still open is finished first; its result is dropped.
    Close();
    mZip = zipOpen64(FileUtil::ToDiskPath(path).c_str(), APPEND_STATUS_CREATE);
    return mZip != nullptr;
}

bool ZipWriter::AddFile(const std::string& sourcePath, const std::string& nameInArchive, bool textMode, bool compress) {
    if (!mZip) return false;
    (void)textMode;  // text and binary reads are the same bytes here
    std::vector<uint8_t> data;
    const bool whole = FileUtil::ReadWholeFile(sourcePath, data, 0xFFFFFFFFull);
    // AddBuffer takes a 32-bit size, so the cast is exact only up to 0xFFFFFFFF bytes.
    return whole && AddBuffer(data.data(), nameInArchive, static_cast<uint32_t>(data.size()), compress);
}

bool ZipWriter::AddBuffer(const void* data, const std::string& nameInArchive, uint32_t size, bool compress) {
    if (!mZip) return false;
    if (zipOpenNewFileInZip64(mZip, nameInArchive.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              compress ? Z_DEFAULT_COMPRESSION : 0, size >= 0xFFFFFFFFu) != ZIP_OK)
        return false;
    // An empty entry needs no write, so data may be null when size is 0.
    bool ok = size == 0 || zipWriteInFileInZip(mZip, data, size) == ZIP_OK;
    // The close comes first in the condition so that the entry is closed even after a failed
    // write.
    return zipCloseFileInZip(mZip) == ZIP_OK && ok;
}

bool ZipWriter::Close() {
    if (!mZip) return false;
    bool ok = zipClose(mZip, nullptr) == ZIP_OK;
    // The handle is dropped even when zipClose fails, so a second Close returns false without
    // touching it.
    mZip = nullptr;
    return ok;
}

namespace ZipMemoryIO {

voidpf Open(voidpf, const void* range, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !range) return nullptr;
    const auto* block = static_cast<const ZipMemoryRange*>(range);
    const auto* base = static_cast<const uint8_t*>(block->base);
    // Base and size are copied, so the range struct is no longer needed once this returns.
    return new Cursor{base, base, block->size};
}

uLong Read(voidpf, voidpf stream, void* destination, uLong count) {
    auto* cursor = static_cast<Cursor*>(stream);
    uint64_t left = cursor->size - static_cast<uint64_t>(cursor->current - cursor->base);
    // Reads past the end are cut short: with size 10 and the cursor at 8, a request for 4 returns
    // 2.
    if (count > left) count = static_cast<uLong>(left);
    if (count) std::memcpy(destination, cursor->current, count);
    cursor->current += count;
    return count;
}

uLong Write(voidpf, voidpf, const void*, uLong count) { return count; }

ZPOS64_T Tell(voidpf, voidpf stream) {
    auto* cursor = static_cast<Cursor*>(stream);
    return static_cast<ZPOS64_T>(cursor->current - cursor->base);
}

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* cursor = static_cast<Cursor*>(stream);
    const uint64_t position = static_cast<uint64_t>(cursor->current - cursor->base);
    uint64_t target;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            target = offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            // Comparing with the bytes left avoids a sum that could wrap: at position 60 of 100,
            // an offset of 50 exceeds 40 and is refused.
            if (offset > cursor->size - position) return kSeekOutOfRange;
            target = position + offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            // Counted backwards from the end.
            if (offset > cursor->size) return kSeekOutOfRange;
            target = cursor->size - offset;
            break;
        default:
            return kSeekBadOrigin;
    }
    // A target equal to size is allowed and means the end; a refused seek leaves the cursor where
    // it was.
    if (target > cursor->size) return kSeekOutOfRange;
    cursor->current = cursor->base + target;
    return 0;
}

int Close(voidpf, voidpf stream) {
    // Frees only the Cursor made in Open; the block stays with its owner.
    delete static_cast<Cursor*>(stream);
    return 0;
}

int Error(voidpf, voidpf) { return 0; }

// OpenMemoryArchive passes an uninitialised table, so each field must be set here. The opaque
// pointer can be null because all state lives in the Cursor.
void Fill(zlib_filefunc64_def& table) {
    table.zopen64_file = Open;
    table.zread_file = Read;
    table.zwrite_file = Write;
    table.ztell64_file = Tell;
    table.zseek64_file = Seek;
    table.zclose_file = Close;
    table.zerror_file = Error;
    table.opaque = nullptr;
}

}  // namespace ZipMemoryIO

unzFile OpenMemoryArchive(const void* data, uint64_t size) {
    if (!data) return nullptr;
    zlib_filefunc64_def table;
    ZipMemoryIO::Fill(table);
    // The reader passes the range to the open function once, while unzOpen2_64 runs.
    ZipMemoryRange range{data, size};
    return unzOpen2_64(&range, &table);
}

bool ReadCurrentUnzipMember(unzFile archive, uint8_t* destination, uint64_t size) {
    uint64_t done = 0;
    bool ok = true;
    while (done < size) {
        // The byte count comes back as an int, so chunks stop at 1 GiB to keep it positive.
        unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(size - done, 1u << 30));
        int got = unzReadCurrentFile(archive, destination + done, chunk);
        // Zero means the member ended early, a negative value is a read error.
        if (got <= 0) {
            ok = false;
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    // The member must end where it said it would; reaching the end also checks the CRC.
    uint8_t probe;
    if (ok && unzReadCurrentFile(archive, &probe, 1) != 0) ok = false;
    // Closing runs after a failure too, and it is the call that reports a checksum mismatch.
    if (unzCloseCurrentFile(archive) != UNZ_OK) ok = false;
    return ok;
}

bool ReadUnzipEntry(unzFile archive, const std::string& name, std::vector<uint8_t>& data) {
    data.clear();
    if (!archive) return false;
    // 1: letter case counts.
    if (unzLocateFile(archive, name.c_str(), 1) != UNZ_OK) return false;
    unz_file_info64 file_info;
    if (unzGetCurrentFileInfo64(archive, &file_info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // The check precedes the resize, so an implausible declared size never causes an allocation.
    if (!IsPlausibleZipMemberSize(file_info.compressed_size, file_info.uncompressed_size,
                                  static_cast<int>(file_info.compression_method)))
        return false;
    if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
    data.resize(static_cast<size_t>(file_info.uncompressed_size));
    ORVU_ASSERT(data.size() == file_info.uncompressed_size);
    // The member is already closed when this returns; on failure the partial bytes are discarded.
    if (!ReadCurrentUnzipMember(archive, data.data(), data.size())) {
        data.clear();
        return false;
    }
    return true;
}
