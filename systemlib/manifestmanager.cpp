/*
 * Keeps a set of path hashes per mod in memory and answers file lookups from it. LoadModManifest
 * fills a set by trying the mod's own manifest, then the cached one, then a freshly written one,
 * and each of these goes through ReadManifest and ParseManifest. The calls that take names hash
 * them and then work on the same map as the calls that take hashes, so both kinds see the same
 * sets. mLock guards that map, while the static helpers touch no shared state of the manager.
 */
#include "systemlib/manifestmanager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/storeplatform.h"
#include "systemlib/workshopnames.h"
#include "util/byteorder.h"
#include "util/hashedstring.h"

namespace {

std::atomic<ManifestManager*> sInstance{nullptr};

constexpr uint8_t kMagic[4] = {'M', 'N', 'F', 'S'};
constexpr uint32_t kFormatVersion = 1;
// Magic, format version and file count, 4 bytes each; the hashes start right after.
constexpr size_t kHeaderSize = 12;

// Closes the handle when it goes.
struct OpenFile {
    FileHandle* handle;
    explicit OpenFile(FileHandle* h) : handle(h) {}
    ~OpenFile() { OrvuFile::Close(handle); }
    bool Ready() const { return OrvuFile::WaitForFile(handle) == kFileStatusReady; }
};

// A write counts as done only when the stream is ready again and the reported byte count equals
// the full size, so a short write is a failure.
bool WriteAll(FileHandle* stream, const void* data, size_t size) {
    OrvuFile::Write(stream, static_cast<uint32_t>(size), data);
    return OrvuFile::WaitForFile(stream) == kFileStatusReady && OrvuFile::GetLastReadCount(stream) == size;
}

std::string CachedManifestPath(const std::string& modName) {
    return std::string(ManifestManager::kCachedManifestFolder) + "/" + modName + ".manifest";
}

}  // namespace

ManifestManager::ManifestManager() { sInstance.store(this); }

ManifestManager::~ManifestManager() {
    ManifestManager* self = this;
    // Clears the pointer only if it still names this object: a manager created later stays
    // published when an earlier one is destroyed.
    sInstance.compare_exchange_strong(self, nullptr);
}

ManifestManager* GetManifestManager() { return sInstance.load(); }

uint32_t ManifestManager::HashModPath(const std::string& path) {
    std::string normalised = path;
    // Both separators have to give one hash, or a path listed with one and asked for with the
    // other would seem missing.
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    return HashStringNoCase(normalised);
}

std::string ManifestManager::ResolveModFolder(const std::string& modName) {
    std::string folder;
    if (GetInstalledItemFolder(ParseWorkshopModId(modName), folder, false)) return folder;
    return "../mods/" + modName;
}

bool ManifestManager::ReadManifest(const std::string& path, FileSet& set, const std::string& expectedVersion) {
    set.clear();
    // The version is compared before the manifest is opened, so an outdated cache is turned down
    // without parsing it. An empty expected version skips the check altogether.
    if (!expectedVersion.empty()) {
        OpenFile version(OrvuFile::Open((path + ".version").c_str(), kFileModeText));
        if (!version.Ready()) return false;
        const uint32_t size = OrvuFile::GetSize(version.handle);
        const uint8_t* data = OrvuFile::GetData(version.handle);
        // Sizes are compared first, which keeps memcmp within both buffers. The match is exact: a
        // line end after the text makes it fail.
        if (size != expectedVersion.size() || std::memcmp(data, expectedVersion.data(), size) != 0) return false;
    }
    OpenFile manifest(OrvuFile::Open(path.c_str(), kFileModeBinary));
    if (!manifest.Ready()) return false;
    return ParseManifest(OrvuFile::GetData(manifest.handle), OrvuFile::GetSize(manifest.handle), set);
}

std::vector<uint8_t> ManifestManager::EncodeManifest(const std::vector<std::string>& paths) {
    std::vector<uint8_t> buffer(kMagic, kMagic + sizeof kMagic);
    AppendLittle32(buffer, kFormatVersion);
    // This counts paths, not distinct hashes. Two paths with the same hash, such as "a/B" and
    // "A/b", give a count of 2 but a set of 1, and ParseManifest then refuses the result.
    AppendLittle32(buffer, static_cast<uint32_t>(paths.size()));
    for (const std::string& path : paths) AppendLittle32(buffer, HashModPath(path));
    return buffer;
}

bool ManifestManager::ParseManifest(const uint8_t* data, size_t size, FileSet& set) {
    set.clear();
    if (!data || size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
    const uint32_t count = LoadLittle32(data + 8);
    // The bound keeps each 4-byte read inside the data; one to three bytes left at the end are
    // passed over.
    for (size_t at = kHeaderSize; at + 4 <= size; at += 4) set.insert(LoadLittle32(data + at));
    // Duplicate hashes or a count that promises more than is there make the manifest fail.
    return count == set.size();
}

bool ManifestManager::WriteManifest(const std::string& modFolder, const std::string& manifestPath,
                                    const std::string& version) {
    std::vector<std::string> files;
    FileUtil::ListDirectory(modFolder, files, FileUtil::kEntryFile, true);
    const std::vector<uint8_t> buffer = EncodeManifest(files);

    if (!FileUtil::DirectoryExists(kCachedManifestFolder) && !FileUtil::CreateDirectory(kCachedManifestFolder))
        return false;
    FileHandle* manifest = OrvuFile::OpenWriteStreamOn(manifestPath.c_str(), kFileModeBinary, "DEV");
    FileHandle* versionFile = OrvuFile::OpenWriteStreamOn((manifestPath + ".version").c_str(), kFileModeText, "DEV");
    // The version text is written last, and only after the manifest went through whole. Both
    // handles are closed on success and on failure alike.
    bool ok = OrvuFile::WaitForFile(manifest) == kFileStatusReady &&
              OrvuFile::WaitForFile(versionFile) == kFileStatusReady &&
              WriteAll(manifest, buffer.data(), buffer.size()) && WriteAll(versionFile, version.data(), version.size());
    OrvuFile::Close(manifest);
    OrvuFile::Close(versionFile);
    return ok;
}

bool ManifestManager::LoadModManifest(const std::string& modName, const std::string& version) {
    // The name becomes a folder and a file name: one plain name, nothing that climbs out.
    if (!PathPolicy::IsPlainName(modName)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WARNING] Mod name [%s] is not allowed for a manifest",
            modName.c_str());
        return false;
    }
    // Held through the disk work below, so lookups from other threads wait until the load ends,
    // and two loads of one mod cannot write its cache at once.
    std::lock_guard<std::mutex> guard(mLock);
    const uint32_t modHash = HashStringNoCase(modName);
    // A loaded mod is not compared with the version again; unload it first to have a new version
    // read.
    if (mManifests.count(modHash)) return true;
    FileSet& set = mManifests[modHash];
    const std::string folder = ResolveModFolder(modName);
    const std::string cached = CachedManifestPath(modName);
    // The mod's own manifest is read without a version check. The cached one must match the
    // version, and after a rewrite it is read back, so the set comes from the file in each case.
    if (ReadManifest(folder + "/mod.manifest", set, std::string()) || ReadManifest(cached, set, version) ||
        (WriteManifest(folder, cached, version) && ReadManifest(cached, set, version)))
        return true;
    // The entry was created before reading. Left behind empty, it would make FileExistsInMod deny
    // every file of the mod and the next load return true at once.
    mManifests.erase(modHash);
    return false;
}

void ManifestManager::UnloadModManifest(const std::string& modName) { RemoveModManifest(HashStringNoCase(modName)); }

bool ManifestManager::FileExistsInMod(const std::string& modName, const std::string& path) {
    const uint32_t pathHash = HashModPath(path);
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mManifests.find(HashStringNoCase(modName));
    // Without a set nothing is known about the mod, so the answer is yes and the caller may go on
    // to try the file. ContainsFile answers no in the same case.
    return it == mManifests.end() || it->second.count(pathHash) != 0;
}

void ManifestManager::AddFileToModManifest(const std::string& modName, const std::string& path) {
    AddFile(HashStringNoCase(modName), HashModPath(path));
}

void ManifestManager::RemoveModManifest(uint32_t modHash) {
    std::lock_guard<std::mutex> guard(mLock);
    mManifests.erase(modHash);
}

bool ManifestManager::ContainsFile(uint32_t modHash, uint32_t pathHash) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mManifests.find(modHash);
    return it != mManifests.end() && it->second.count(pathHash) != 0;
}

void ManifestManager::AddFile(uint32_t modHash, uint32_t pathHash) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mManifests.find(modHash);
    // No set is created here: one holding just this path would make the mod's other files look
    // missing.
    if (it != mManifests.end()) it->second.insert(pathHash);
}

bool ManifestManager::HasManifest(uint32_t modHash) {
    std::lock_guard<std::mutex> guard(mLock);
    return mManifests.count(modHash) != 0;
}
