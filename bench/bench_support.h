#pragma once
// What the benchmark programs share.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace benchsupport {

// A fresh folder under the system's temporary folder, removed with everything in it. A program
// that cannot make one has nothing to measure, so it stops there.
class TempDir {
public:
    explicit TempDir(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    // Path() + "/" + relative
    std::string Sub(const std::string& relative) const { return mPath + "/" + relative; }

private:
    std::string mPath;
};

}  // namespace benchsupport
