#include "util/zip/ziphash.h"

#include <cstdio>

#include "systemlib/assert.h"
#include "systemlib/fileutil.h"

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
    zip_error_clear(h);
    return index < 0 ? kMissing : index;
}

}  // namespace ZipNameIndex

zip_t* OpenZipArchive(const std::string& storagePath, int flags, int* error) {
    const std::string disk = FileUtil::ToDiskPath(storagePath);
    if (flags & ZIP_CREATE) {
        // Present but unreadable: start a new archive rather than fail.
        if (FileUtil::FileExists(disk)) {
            if (FILE* file = std::fopen(disk.c_str(), "rb")) {
                std::fclose(file);
            } else {
                flags |= ZIP_TRUNCATE;
            }
        }
    }
    int code = ZIP_ER_OK;
    zip_t* archive = zip_open(disk.c_str(), flags, &code);
    if (error) *error = archive ? ZIP_ER_OK : code;
    return archive;
}

std::string ZipErrorText(int zipError, int systemError) {
    zip_error_t error;
    zip_error_init_with_code(&error, zipError);
    // The code alone does not carry the system error number; add it where libzip would.
    if (systemError != 0 && zip_error_system_type(&error) == ZIP_ET_SYS) error.sys_err = systemError;
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}
