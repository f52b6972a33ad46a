#include <gtest/gtest.h>

#include <string>

#include "gamelib/soundbankmanager.h"
#include "gamelib/textfilemanager.h"
#include "soundlib/soundsystem.h"
#include "support/file_layer_fixture.h"

namespace {

class GameResourceManagerTest : public testsupport::FileLayerTest {};

// The manager's record of a handle: users + 1, 0 for a free slot.
template <class Manager>
class Open : public Manager {
public:
    using Manager::Manager;
    int RefCount(ResourceHandle handle) { return this->mResources[handle].mRefCount; }
};

TEST_F(GameResourceManagerTest, TextFilesAreTheFilesBytesAndAZero) {
    WriteData("scripts/words.txt", "one two");
    WriteData("scripts/empty.txt", "");
    Open<TextFileManager> files;
    const struct {
        const char* path;
        bool loads;
        std::string bytes;
    } cases[] = {
        {"scripts/words.txt", true, std::string("one two\0", 8)},
        {"scripts/empty.txt", true, std::string("\0", 1)},
        {"scripts/missing.txt", false, ""},
        {"../outside.txt", false, ""},
        {"/etc/hostname", false, ""},
    };
    Write("outside.txt", "secret");
    for (const auto& c : cases) {
        const ResourceHandle handle = files.Load(c.path, false, false);
        ASSERT_EQ(handle != INVALID_RESOURCE_HANDLE, c.loads) << c.path;
        if (!c.loads) continue;
        const TextFile* file = files.GetResource(handle);
        EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), c.bytes) << c.path;
        files.Release(handle);
    }
    EXPECT_EQ(files.GetTypeName(), std::string("UNKNOWN"));
    EXPECT_EQ(files.GetManagerName(), "");
}

TEST_F(GameResourceManagerTest, SoundBanksLoadThroughTheSoundSystemAndUnloadOnTheLastRelease) {
    WriteData("sound/gloamreach.fev", "project");
    SoundSystem sound;
    Open<SoundBankManager> banks(&sound);
    const ResourceHandle first = banks.Load("sound/gloamreach.fev", true, false);
    ASSERT_NE(first, INVALID_RESOURCE_HANDLE);
    const SoundBank* bank = banks.GetResource(first);
    ASSERT_NE(bank->project, nullptr);
    EXPECT_EQ(bank->project->GetPath(), "sound/gloamreach.fev");
    EXPECT_EQ(banks.Load("sound/gloamreach.fev", true, false), first);
    EXPECT_EQ(banks.RefCount(first), 3);
    banks.Release(first);
    banks.Release(first);
    EXPECT_EQ(banks.GetResource(first), nullptr);

    EXPECT_EQ(banks.Load("sound/missing.fev", true, false), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("--- ERROR LOADING sound/missing.fev"));
    EXPECT_EQ(banks.Load("../sound/gloamreach.fev", true, false), INVALID_RESOURCE_HANDLE);
}

TEST_F(GameResourceManagerTest, WithoutASoundSystemNoBankLoads) {
    WriteData("sound/gloamreach.fev", "project");
    SoundBankManager banks(nullptr);
    EXPECT_EQ(banks.Load("sound/gloamreach.fev", true, false), INVALID_RESOURCE_HANDLE);
}

TEST_F(GameResourceManagerTest, ABankStillLoadedWhenItsManagerGoesIsUnloaded) {
    // Leak checking of the sanitized builds catches a project that is never unloaded.
    WriteData("sound/a.fev", "project");
    SoundSystem sound;
    auto banks = std::make_unique<SoundBankManager>(&sound);
    EXPECT_NE(banks->Load("sound/a.fev", true, false), INVALID_RESOURCE_HANDLE);
    banks.reset();
    EXPECT_TRUE(log.Contains("ORPHANED"));
}

}  // namespace
