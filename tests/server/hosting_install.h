#pragma once
// A copy of the dedicated server beside a data folder of its own, so a test can give the program
// scripts of its own without touching the build's data folder.
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace servertest {

// The program in bin64/ beside a data folder of the bundled data with the hosting scripts.
class HostingInstall {
public:
    HostingInstall() {
        std::filesystem::create_directories(mDir.Sub("bin64"));
        const std::filesystem::path program = std::filesystem::path(GLR_SERVER_PATH);
        mProgram = mDir.Sub("bin64/") + program.filename().string();
        std::error_code linked;
        std::filesystem::create_hard_link(program, mProgram, linked);
        if (linked) std::filesystem::copy_file(program, mProgram);
        std::filesystem::copy(std::filesystem::canonical(program.parent_path() / "../data"), mDir.Sub("data"),
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(testsupport::TestDataDir() + "/hosting/scripts/main.lua",
                                   mDir.Sub("data/scripts/main.lua"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const std::string& Program() const { return mProgram; }

private:
    testsupport::TempDir mDir;
    std::string mProgram;
};

}  // namespace servertest
