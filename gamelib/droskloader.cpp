/*
 * Scrambled files are read whole, turned back into plain bytes in memory and handed on. LoadFile
 * and ReadStrings first check the bare name, then add their folder and call ReadFile, which
 * fetches the bytes and runs Descramble over them. On failure ReadFile and ReadStrings leave their
 * output empty.
 */
#include "gamelib/droskloader.h"

#include "systemlib/filesystem/memoryfilesystem.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"

namespace Drosk {

void Descramble(uint8_t* data, size_t size, std::string_view key) {
    // FNV-1a of the key seeds a 64-bit xorshift stream; the key's own bytes are folded in as well
    // so that keys differing late still give different streams from the first byte on.
    uint64_t state = 0xcbf29ce484222325ull;
    for (unsigned char c : key) state = (state ^ c) * 0x100000001b3ull;
    // A xorshift state of 0 would stay 0 for good.
    if (state == 0) state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The stream depends on the key and position, never on the data, which is why a second
        // pass undoes the first.
        uint8_t k = static_cast<uint8_t>(state >> 56);
        if (!key.empty()) k ^= static_cast<uint8_t>(key[i % key.size()]);
        data[i] ^= k;
    }
}

bool ReadFile(const std::string& path, std::string_view key, std::vector<uint8_t>& out) {
    out.clear();
    if (!PathPolicy::IsDataPath(path)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "Drosk file [%s] is outside the data folder", path.c_str());
        return false;
    }
    FileHandle* handle = OrvuFile::Open(path.c_str(), kFileModeBinary);
    OrvuFile::WaitForFile(handle);
    const uint8_t* data = OrvuFile::GetData(handle);
    uint32_t size = data ? OrvuFile::GetSize(handle) : 0;
    if (size == 0) {
        OrvuFile::Close(handle);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Warning] Drosk filesize is 0: %s", path.c_str());
        return false;
    }
    // The bytes are copied out before Close, as they are reached through the handle.
    out.assign(data, data + size);
    OrvuFile::Close(handle);
    Descramble(out.data(), out.size(), key);
    return true;
}

bool LoadFile(MemoryFileSystem& fileSystem, const std::string& name, std::string_view key) {
    std::vector<uint8_t> bytes;
    if (!PathPolicy::IsConfinedPath(name) || !ReadFile(kFileFolder + name, key, bytes)) return false;
    // Taken only after the file has been read, and held over both calls so that no other holder of
    // the lock can add the name between the check and the insertion.
    std::lock_guard<Mutex> lock(OrvuFile::GetFileSystemLock());
    if (fileSystem.IsPreloaded(name.c_str())) return false;
    return fileSystem.PreloadFile(name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool ReadStrings(const std::string& name, std::string_view key, std::string& text) {
    text.clear();
    std::vector<uint8_t> bytes;
    if (!PathPolicy::IsConfinedPath(name) || !ReadFile(kStringFolder + name, key, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace Drosk
