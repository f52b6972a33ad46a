// Zip archives on disk: data bundles mounted in the file layer (ZipFileSystem) and zipped save
// folders (their entries read by name). Input: the archive's bytes, written to a temporary file.
// Promises: a member opens whole with its declared size and a terminating zero, or not at all;
// streams end; every listed name is found again by the name index.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "systemlib/filesystem/zipfilesystem.h"
#include "systemlib/zippedfolder.h"
#include "util/zip/ziphash.h"

namespace {

constexpr zip_int64_t kMaxMembers = 64;

const std::string& ArchivePath() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        // The file goes when the process ends normally (a crash leaves it for the finding).
        std::atexit([] { std::remove(ArchivePath().c_str()); });
        return std::string(folder && *folder ? folder : "/tmp") + "/glr_fuzz_archive_" + std::to_string(::getpid()) +
               ".zip";
    }();
    return path;
}

void ReadThroughFileSystem(ZipFileSystem& bundle, const std::string& name) {
    FileHandle handle;
    handle.Open(name.c_str(), kFileModeBinary, kFileKindWholeFile);
    if (bundle.Open(&handle)) {
        FUZZ_CHECK(handle.GetStatus() == kFileStatusReady && handle.mBuffer && handle.mBuffer[handle.mSize] == 0);
    }
    handle.Release();

    handle.Open(name.c_str(), kFileModeText, kFileKindStream);
    if (bundle.OpenStream(&handle)) {
        char line[64];
        uint64_t lines = 0;
        while (bundle.Gets(&handle, line, sizeof line)) FUZZ_CHECK(++lines <= handle.mSize + 1);
        bundle.Close(&handle);
    }
    handle.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(ArchivePath().c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    ZipFileSystem bundle;
    const bool mounted = bundle.Init(("DEV=" + ArchivePath()).c_str());
    int error = 0;
    zip_t* archive = OpenZipArchive(ArchivePath(), ZIP_RDONLY, &error);
    FUZZ_CHECK(mounted == (archive != nullptr));
    if (!archive) return 0;

    const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(archive, 0), kMaxMembers);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!entry) continue;
        const std::string name = entry;
        FUZZ_CHECK(ZipNameIndex::Lookup(archive, name.c_str()) >= 0);
        std::vector<uint8_t> bytes{1};
        if (ReadZipEntry(archive, name, bytes)) {
            FUZZ_CHECK(ZipHasEntry(archive, name));
        } else {
            FUZZ_CHECK(bytes.empty());
        }
        ReadThroughFileSystem(bundle, name);
    }
    std::vector<std::string> listed;
    ListZipFolder(archive, std::string(), listed, FileUtil::kEntryFolder | FileUtil::kEntryFile, true);
    zip_discard(archive);
    return 0;
}
