#pragma once
// The engine's own pieces around minizip: writing archives from files and buffers (bug reports),
// reading archives already held in memory (animation archives, dynamic textures, mod archives,
// preloaded bundles), and whole-member reads that trust nothing the archive declares.
#include <cstdint>
#include <string>
#include <vector>

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

// Members larger than this are refused whatever the archive says (the file layer's sizes are
// 32-bit, and no member of ours comes close).
constexpr uint64_t kMaxZipMemberSize = 512ull * 1024 * 1024;

// Whether a member's declared uncompressed size can be true: within kMaxZipMemberSize, equal to
// the compressed size when stored, and within deflate's largest ratio when deflated.
bool IsPlausibleZipMemberSize(uint64_t compressedSize, uint64_t uncompressedSize, int method);

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates a new archive at the storage path ("APP:" resolved), replacing any file there.
    bool Open(const std::string& path);
    bool IsOpen() const { return mZip != nullptr; }
    // Adds the whole file as one entry; a source that cannot be read whole is left out (false).
    bool AddFile(const std::string& sourcePath, const std::string& nameInArchive, bool textMode, bool compress);
    // Adds size bytes as one entry: deflated at the default level, or stored at level 0.
    bool AddBuffer(const void* data, const std::string& nameInArchive, uint32_t size, bool compress);
    // Writes the central directory; false when the archive could not be finished.
    bool Close();

private:
    zipFile mZip = nullptr;
};

// The block of memory an archive is read from; its address is what the memory input functions
// receive as the "file name".
struct ZipMemoryRange {
    const void* base = nullptr;
    uint64_t size = 0;
};

// The input functions that let the unzip reader work on a block of memory.
namespace ZipMemoryIO {

// Cursor over the block: base <= current <= base + size.
struct Cursor {
    const uint8_t* base;
    const uint8_t* current;
    uint64_t size;
};

constexpr long kSeekBadOrigin = -1;   // 0xFFFFFFFF as the reader sees it
constexpr long kSeekOutOfRange = -2;  // 0xFFFFFFFE

voidpf Open(voidpf opaque, const void* range, int mode);
uLong Read(voidpf opaque, voidpf stream, void* destination, uLong count);
uLong Write(voidpf opaque, voidpf stream, const void* source, uLong count);
ZPOS64_T Tell(voidpf opaque, voidpf stream);
long Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
int Close(voidpf opaque, voidpf stream);
int Error(voidpf opaque, voidpf stream);

void Fill(zlib_filefunc64_def& table);

}  // namespace ZipMemoryIO

// Opens the archive held in the block (which must outlive the archive); null when it is no archive.
unzFile OpenMemoryArchive(const void* data, uint64_t size);

// Reads the member of that exact name (letter case counts) into bytes. False when it is missing,
// declares an implausible size, delivers fewer or more bytes than declared, or fails its checksum.
bool ReadUnzipEntry(unzFile archive, const std::string& name, std::vector<uint8_t>& bytes);

// Reads the current member (already opened with unzOpenCurrentFile) into destination, which holds
// exactly the declared size; true only when that many bytes came, no more, and the checksum holds.
// The member is closed either way.
bool ReadCurrentUnzipMember(unzFile archive, uint8_t* destination, uint64_t size);
