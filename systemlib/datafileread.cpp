/*
 * Checks the path against the policy, waits for the file to load and copies its bytes out before
 * the handle is closed.
 */
#include "systemlib/datafileread.h"

#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"

bool ReadDataFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!PathPolicy::IsDataPath(path)) return false;
    FileHandle* handle = OrvuFile::Open(path.c_str(), kFileModeBinary);
    const bool loaded = OrvuFile::WaitForFile(handle) == kFileStatusReady;
    if (loaded) {
        const uint8_t* data = OrvuFile::GetData(handle);
        // A file that loaded without data still returns true, with bytes empty.
        if (data) bytes.assign(data, data + OrvuFile::GetSize(handle));
    }
    OrvuFile::Close(handle);
    return loaded;
}
