#pragma once
// The one way the engine opens zip archives by path and finds their entries by name.
//
// Archives are opened by storage path: "APP:" resolves to the user storage root the way
// FileUtil resolves it, also for the temporary file and the final rename libzip makes when it
// writes a changed archive.
//
// Entry names are found through the archive's name index: libzip's own hash from entry name to
// entry number, filled in entry order when the central directory is read (a name stored twice
// resolves to the lower number) and kept current as entries are added, replaced or deleted
// through the same archive object. Lookups compare the name byte for byte, in the UTF-8 form
// libzip reports names with default flags.
#include <zip.h>

#include <cstdint>
#include <string>

namespace ZipNameIndex {

constexpr zip_int64_t kMissing = -1;

// The entry number of name, or kMissing. A miss leaves no "No such file" error on the archive.
zip_int64_t Lookup(zip_t* archive, const char* name);

}  // namespace ZipNameIndex

// Opens the archive at a storage path with libzip's open flags (ZIP_CREATE, ZIP_RDONLY...). An
// archive file that exists but cannot be read counts as absent: with ZIP_CREATE a new, empty
// archive replaces it when written. On failure null, with libzip's error code in *error.
zip_t* OpenZipArchive(const std::string& storagePath, int flags, int* error);
// The open flags OpenZipArchive uses for the archive at a disk path: ZIP_CREATE of a file that
// exists but cannot be read adds ZIP_TRUNCATE.
int ZipOpenFlags(const std::string& diskPath, int flags);

// The entry's stat record, when it names a size that can be true (see IsPlausibleZipMemberSize).
bool StatZipMember(zip_t* archive, zip_int64_t index, zip_stat_t& stat);
// Opens the entry for reading after StatZipMember has vouched for it; null otherwise.
zip_file_t* OpenZipMember(zip_t* archive, zip_int64_t index, zip_stat_t& stat);
// Reads up to count bytes from an open member; the count read (a failed read counts as none).
uint64_t ReadZipMember(zip_file_t* member, void* destination, uint64_t count);
// Reads exactly size bytes from an open member into destination and checks that the member ends
// there (which also checks its CRC); the member stays open.
bool ReadWholeZipMember(zip_file_t* member, uint8_t* destination, uint64_t size);

// libzip's text for an error code and its system error number.
std::string ZipErrorText(int zipError, int systemError);
