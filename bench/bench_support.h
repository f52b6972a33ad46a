#pragma once
// What the benchmark programs share.
#include <stdlib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"

namespace benchsupport {

// The sample's stone as script text: make_step(transform, stone) returns the stone's own step
// (read the position, advance the stone's clock t, nudge x by 0.001 * sin(t)).
inline constexpr const char* kStoneStepScript = R"lua(
local function make_step(transform, stone)
    return function(dt)
        local x, y, z = transform:GetWorldPosition()
        stone.t = stone.t + dt
        transform:SetPosition(x + 0.001 * math.sin(stone.t), y, z)
    end
end
)lua";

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

// A data folder holding one main script, the working folder and the file layer's DEV while it
// lives, with a silent logger.
class ScriptDataFolder {
public:
    explicit ScriptDataFolder(const std::string& mainScript) {
        std::filesystem::create_directories(mFolder.Sub("scripts"));
        std::ofstream(mFolder.Sub("scripts/main.lua")) << mainScript;
        char cwd[4096];
        mPrevious = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
        if (chdir(mFolder.Path().c_str()) != 0) std::abort();
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        OrvuFile::Initialize(OrvuFile::Settings{});
        auto dataFs = std::make_unique<WorkshopFileSystem>();
        if (!OrvuFile::Mount(dataFs.get(), "DEV", false)) std::abort();
        dataFs.release();
    }
    ~ScriptDataFolder() {
        OrvuFile::Shutdown();
        SetLogger(nullptr);
        if (chdir(mPrevious.c_str()) != 0) std::abort();
    }
    ScriptDataFolder(const ScriptDataFolder&) = delete;
    ScriptDataFolder& operator=(const ScriptDataFolder&) = delete;

private:
    TempDir mFolder{"glr-scriptdata"};
    std::string mPrevious;
    Logger mLogger;
};

}  // namespace benchsupport
