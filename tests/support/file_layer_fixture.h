#pragma once
// A file layer over a temporary tree: "<root>/data" is the working folder, mounted as "DEV" at
// the back like the application's data folder; "<root>/mods" sits beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/orvufile.h"

namespace testsupport {

// A handle's data as text (empty when it has none).
inline std::string Data(FileHandle* handle) {
    const uint8_t* data = OrvuFile::GetData(handle);
    return data ? std::string(reinterpret_cast<const char*>(data), OrvuFile::GetSize(handle)) : std::string();
}

// Opens the whole file, copies its data out and closes it.
inline std::string Load(const char* path, int mode = kFileModeBinary, uint32_t* status = nullptr) {
    FileHandle* handle = OrvuFile::Open(path, mode);
    if (status) *status = OrvuFile::WaitForFile(handle);
    std::string data = Data(handle);
    OrvuFile::Close(handle);
    return data;
}

class FileLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        mOldCwd = cwd;
        std::filesystem::create_directories(Sub("data"));
        ASSERT_EQ(::chdir(Sub("data").c_str()), 0);
        ASSERT_TRUE(OrvuFile::Initialize(OrvuFile::Settings{}));
        dataFs = new WorkshopFileSystem;
        ASSERT_EQ(OrvuFile::Mount(dataFs, "DEV", false), dataFs);
    }

    void TearDown() override {
        OrvuFile::Shutdown();
        ASSERT_EQ(::chdir(mOldCwd.c_str()), 0);
    }

    std::string Sub(const std::string& relative) const { return root.Sub(relative); }
    std::string Write(const std::string& relative, const std::string& content) const {
        return root.Write(relative, content);
    }
    // A file in the data folder.
    std::string WriteData(const std::string& relative, const std::string& content) const {
        return root.Write("data/" + relative, content);
    }
    // The sample data's compiled effects, as "shaders/<name>.qsh" of the data folder.
    void WriteSampleShaders() const {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(GLR_TEST_DATA_DIR) + "/../../data/shaders")) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(FileUtil::ReadWholeFile(entry.path().string(), bytes));
            WriteData("shaders/" + entry.path().filename().string(), std::string(bytes.begin(), bytes.end()));
        }
    }

    TempDir root;
    LogCapture log;
    WorkshopFileSystem* dataFs = nullptr;

private:
    std::string mOldCwd;
};

}  // namespace testsupport
