#pragma once
// A downloaded legacy workshop item (one zip archive at the store's install location) becomes its
// mod folder "../mods/workshop-<id>". The client keeps a copy of each download with its version in
// the download cache ("../cached_mods/<id>_<n>/download.cache" and "version.txt", n the first
// free number); nothing reads the cache back, CleanAllMods deletes it. The client unpacks on an
// unpack thread of its own that holds the mods-folder lock meanwhile (temporary items: at once on
// the main thread); the dedicated server unpacks at once, without cache, thread or lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "systemlib/thread.h"

class ModWorkshop;

// Waits the given milliseconds; tests pass one that does not.
using ModUnpackSleep = std::function<void(uint32_t milliseconds)>;

// Reads the archive file whole, fills the download cache (withCache), then installs the mod.
// Every failure is logged; an unreadable or empty file leaves the installed mod folder untouched.
void UnpackModFromDisk(const std::string& idText, const std::string& modFolder, const std::string& version,
                       const std::string& installLocation, bool withCache);

// Replaces "../mods/<modFolder>" with the archive's contents: the old folder is deleted, the new
// one made (three tries, a second apart) and the archive unzipped into it; a failed unzip leaves
// no folder.
void InstallModFromMemory(const std::string& modFolder, const void* archive, size_t size,
                          const ModUnpackSleep& sleep = &Thread::Sleep);

// "version.txt" in the folder, holding the version's bytes and nothing else.
void WriteVersionFile(const std::string& folder, const std::string& version);

// Unpacks one downloaded item under the workshop's mods-folder lock, then stops; the workshop's
// Update deletes it once it has.
class cUnpackModThread : public Thread {
public:
    cUnpackModThread(ModWorkshop& workshop, uint64_t itemId, std::string version, std::string installLocation);
    // Waits until the thread has ended.
    ~cUnpackModThread() override;

protected:
    void Main() override;

private:
    ModWorkshop& mWorkshop;
    std::string mIdText;
    std::string mModFolder;
    std::string mVersion;
    std::string mInstallLocation;
};
