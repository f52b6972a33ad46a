// Archives held in memory (animation archives, dynamic textures, mod archives, preloaded
// bundles), read with the engine's whole-member reader. Input: the archive's bytes.
// Promises: a member is read whole, exactly its declared size, or refused with nothing kept.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "util/ziputil.h"

namespace {
constexpr int kMaxMembers = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unzFile archive = OpenMemoryArchive(data, size);
    if (!archive) return 0;
    std::vector<std::string> names;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK && names.size() < kMaxMembers;
         status = unzGoToNextFile(archive)) {
        char name[256];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        names.emplace_back(name);
    }
    for (const std::string& name : names) {
        std::vector<uint8_t> bytes{1};
        if (ReadUnzipEntry(archive, name, bytes)) {
            FUZZ_CHECK(bytes.size() <= kMaxZipMemberSize);
        } else {
            FUZZ_CHECK(bytes.empty());
        }
    }
    unzClose(archive);
    return 0;
}
