/*
 * Opens zip archives, finds entries by name and reads their contents through libzip. The usual
 * path is OpenZipArchive, then Lookup for an entry number, OpenZipMember to check the entry's
 * sizes and open it, and ReadWholeZipMember to fetch and verify the data. A missing name travels
 * as a negative number that the later steps reject, so callers can pass Lookup's result straight
 * on.
 */
#include "util/zip/ziphash.h"

#include <cstdio>

#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "util/ziputil.h"

namespace ZipNameIndex {

zip_int64_t Lookup(zip_t* archive, const char* name) {
    // The archive object carries the index.
    zip_t* h = archive;
    const char* key = name;
    ORVU_ASSERT(h != NULL);
    ORVU_ASSERT(key != NULL);
    if (!h || !key) return kMissing;
    // No flags: exact, case-sensitive, directory entries with their trailing "/".
    zip_int64_t index = zip_name_locate(h, key, 0);
    // Runs after a hit too, so an error recorded on the archive earlier is also gone after a
    // lookup.
    zip_error_clear(h);
    return index < 0 ? kMissing : index;
}

}  // namespace ZipNameIndex

int ZipOpenFlags(const std::string& diskPath, int flags) {
    if (flags & ZIP_CREATE) {
        // Present but unreadable: start a new archive rather than fail.
        if (FileUtil::FileExists(diskPath)) {
            // Readability is tested by actually opening the file; the handle is closed at once,
            // before libzip opens the same path.
            if (FILE* file = std::fopen(diskPath.c_str(), "rb")) {
                std::fclose(file);
            } else {
                flags |= ZIP_TRUNCATE;
            }
        }
    }
    return flags;
}

zip_t* OpenZipArchive(const std::string& storagePath, int flags, int* error) {
    const std::string disk = FileUtil::ToDiskPath(storagePath);
    int code = ZIP_ER_OK;
    zip_t* archive = zip_open(disk.c_str(), ZipOpenFlags(disk, flags), &code);
    if (error) *error = archive ? ZIP_ER_OK : code;
    return archive;
}

bool StatZipMember(zip_t* archive, zip_int64_t index, zip_stat_t& stat) {
    // The sign check must precede the cast below, which would turn -1 into a huge entry number.
    if (!archive || index < 0) return false;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return false;
    // Only the uncompressed size is mandatory. An unrecorded method is passed as -1, and an
    // unrecorded compressed size is taken as equal to the uncompressed one.
    const int method = (stat.valid & ZIP_STAT_COMP_METHOD) ? static_cast<int>(stat.comp_method) : -1;
    const uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : stat.size;
    return IsPlausibleZipMemberSize(compressed, stat.size, method);
}

zip_file_t* OpenZipMember(zip_t* archive, zip_int64_t index, zip_stat_t& stat) {
    if (!StatZipMember(archive, index, stat)) return nullptr;
    return zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
}

uint64_t ReadZipMember(zip_file_t* member, void* destination, uint64_t count) {
    uint64_t done = 0;
    // One zip_fread may deliver less than requested, so reading continues until count is reached.
    // End of data and a read error both stop the loop; callers tell by comparing the result with
    // count.
    while (done < count) {
        zip_int64_t got = zip_fread(member, static_cast<uint8_t*>(destination) + done, count - done);
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool ReadWholeZipMember(zip_file_t* member, uint8_t* destination, uint64_t size) {
    if (!member || ReadZipMember(member, destination, size) != size) return false;
    uint8_t probe;
    // Demands exactly 0: a result of 1 means the member is longer than size, and -1 means the read
    // failed. For size 0 this is the only read made.
    return zip_fread(member, &probe, 1) == 0;
}

std::string ZipErrorText(int zipError, int systemError) {
    zip_error_t error;
    zip_error_init_with_code(&error, zipError);
    // The code alone does not carry the system error number; add it where libzip would.
    if (systemError != 0 && zip_error_system_type(&error) == ZIP_ET_SYS) error.sys_err = systemError;
    // Copied into a string before zip_error_fini, since the text belongs to the error object.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}
