// Workshop mod archives (cWorkshopMod::UnzipMod): a downloaded legacy item's zip archive, held in
// memory, written out as a mod folder. Input: the archive's bytes.
// Promises: every file written lies inside the target folder, no written path has a component
// starting with "." or contains a blocked file type, and no file is larger than a member may be.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "systemlib/workshopmod.h"
#include "util/ziputil.h"

namespace {

namespace fs = std::filesystem;

const fs::path& TargetFolder() {
    static const fs::path folder = [] {
        const char* temp = std::getenv("TMPDIR");
        // The folder goes when the process ends normally (a crash leaves it for the finding).
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(TargetFolder(), ignored);
        });
        return fs::path(temp && *temp ? temp : "/tmp") / ("glr_fuzz_mod_" + std::to_string(::getpid()));
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& target = TargetFolder();
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::create_directories(target);
    cWorkshopMod::UnzipMod(target.string(), data, size);
    const std::string root = fs::weakly_canonical(target).string() + "/";
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
        FUZZ_CHECK(!it->is_symlink());
        const std::string path = fs::weakly_canonical(it->path()).string();
        FUZZ_CHECK(path.compare(0, root.size(), root) == 0);
        const std::string relative = path.substr(root.size());
        FUZZ_CHECK(!relative.empty() && relative[0] != '.' && relative.find("/.") == std::string::npos);
        if (it->is_regular_file()) {
            FUZZ_CHECK(cWorkshopMod::RefusalOf(relative) == nullptr);
            FUZZ_CHECK(it->file_size() <= kMaxZipMemberSize);
        }
    }
    return 0;
}
