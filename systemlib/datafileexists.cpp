/*
 * Finds out whether a file exists by opening it as a stream and checking the status; size stays
 * untouched when the file is not found.
 */
#include "systemlib/datafileexists.h"

#include "systemlib/filesystem/filehandle.h"
#include "systemlib/orvufile.h"

bool DataFileExists(const char* path, uint32_t* size) {
    if (!path || !OrvuFile::IsInitialized()) return false;
    FileHandle* handle = OrvuFile::OpenStreamOn(path, kFileModeBinary, "DEV");
    if (!handle) return false;
    const bool found = handle->GetStatus() == kFileStatusReady;
    if (found && size) *size = OrvuFile::GetSize(handle);
    OrvuFile::Close(handle);
    return found;
}
