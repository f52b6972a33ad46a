/*
 * Loads text files and sound banks through their resource managers, and checks what a handle leads
 * to, which loads fail and when a resource is freed. Files are written by the fixture first and
 * then loaded by path; each successful Load adds a user that a Release takes away. Sound banks
 * also pass through a SoundSystem, whose project list shows whether a bank is still loaded.
 */
#include <gtest/gtest.h>

#include <string>

#include "gamelib/soundbankmanager.h"
#include "gamelib/textfilemanager.h"
#include "soundlib/soundsystem.h"
#include "support/file_layer_fixture.h"
#include "support/sound/loopback_sound.h"

namespace {

class GameResourceManagerTest : public testsupport::FileLayerTest {};

// The manager's record of a handle: users + 1, 0 for a free slot.
template <class Manager>
class Open : public Manager {
public:
    using Manager::Manager;
    // The base class is a template parameter, so mResources is found only through this->. The
    // handle indexes the records directly and must therefore be a valid one.
    int RefCount(ResourceHandle handle) { return this->mResources[handle].mRefCount; }
};

TEST_F(GameResourceManagerTest, TextFilesAreTheFilesBytesAndAZero) {
    WriteData("scripts/words.txt", "one two");
    WriteData("scripts/empty.txt", "");
    Open<TextFileManager> files;
    // The expected strings carry explicit lengths because a plain literal would end at the zero:
    // "one two" is seven bytes in the file and eight once loaded, and an empty file still gives
    // one byte.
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
    // This file exists, written with Write and not WriteData, so the "../outside.txt" case must
    // fail because of its path and not because nothing is there.
    Write("outside.txt", "secret");
    for (const auto& c : cases) {
        const ResourceHandle handle = files.Load(c.path, false, false);
        ASSERT_EQ(handle != INVALID_RESOURCE_HANDLE, c.loads) << c.path;
        // A failed load has no resource to read and no user to release.
        if (!c.loads) continue;
        const TextFile* file = files.GetResource(handle);
        EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), c.bytes) << c.path;
        files.Release(handle);
    }
    EXPECT_EQ(files.GetTypeName(), std::string("UNKNOWN"));
    EXPECT_EQ(files.GetManagerName(), "");
}

const char* kBankProject = R"({"project": "gloamreach", "categories": {"sfx": {}}})";

TEST_F(GameResourceManagerTest, SoundBanksLoadThroughTheSoundSystemAndUnloadOnTheLastRelease) {
    WriteData("sound/gloamreach.fev", kBankProject);
    // This file can be opened but holds no project, so it fails at a later step than the missing
    // file does.
    WriteData("sound/junk.fev", "project");
    testsupport::LoopbackSound loopback;
    std::unique_ptr<SoundSystem> sound = loopback.Make();
    ASSERT_NE(sound, nullptr);
    Open<SoundBankManager> banks(sound.get());
    const ResourceHandle first = banks.Load("sound/gloamreach.fev", true, false);
    ASSERT_NE(first, INVALID_RESOURCE_HANDLE);
    const SoundBank* bank = banks.GetResource(first);
    ASSERT_NE(bank->project, nullptr);
    EXPECT_EQ(bank->project->GetPath(), "sound/gloamreach.fev");
    EXPECT_EQ(bank->project->GetName(), "gloamreach");
    EXPECT_EQ(banks.Load("sound/gloamreach.fev", true, false), first);
    // Two loads of one path share a handle: two users plus one makes 3.
    EXPECT_EQ(banks.RefCount(first), 3);
    banks.Release(first);
    // One user is left after the first release, so the project has to stay.
    EXPECT_EQ(sound->GetFMODSystem()->GetProjects().size(), 1u);
    banks.Release(first);
    EXPECT_EQ(banks.GetResource(first), nullptr);
    EXPECT_TRUE(sound->GetFMODSystem()->GetProjects().empty()) << "the last release unloads it";

    testsupport::AssertCounter asserts;
    EXPECT_EQ(banks.Load("sound/missing.fev", true, false), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("--- ERROR LOADING sound/missing.fev"));
    // The same bank loads by its plain path above; here the path climbs out with ".." and is
    // refused.
    EXPECT_EQ(banks.Load("../sound/gloamreach.fev", true, false), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(banks.Load("sound/junk.fev", true, false), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("FMOD Error: sound/junk.fev: not a project"));
}

TEST_F(GameResourceManagerTest, WithoutASoundSystemNoBankLoadsAndWithoutAnEventSystemABankHasNoProject) {
    WriteData("sound/gloamreach.fev", kBankProject);
    SoundBankManager banks(nullptr);
    EXPECT_EQ(banks.Load("sound/gloamreach.fev", true, false), INVALID_RESOURCE_HANDLE);
    // The dedicated server's sound system is never initialised: its banks are kept empty.
    SoundSystem uninitialised;
    SoundBankManager idle(&uninitialised);
    // The load succeeds even though no project can be made, so the handle is valid and is released
    // like that of a full bank.
    const ResourceHandle bank = idle.Load("sound/gloamreach.fev", true, false);
    ASSERT_NE(bank, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(idle.GetResource(bank)->project, nullptr);
    idle.Release(bank);
    // Covers both managers: neither the refused load nor the empty bank is logged as a loading
    // error.
    EXPECT_FALSE(log.Contains("ERROR LOADING"));
}

TEST_F(GameResourceManagerTest, ABankStillLoadedWhenItsManagerGoesIsUnloaded) {
    WriteData("sound/a.fev", kBankProject);
    testsupport::LoopbackSound loopback;
    std::unique_ptr<SoundSystem> sound = loopback.Make();
    ASSERT_NE(sound, nullptr);
    auto banks = std::make_unique<SoundBankManager>(sound.get());
    EXPECT_NE(banks->Load("sound/a.fev", true, false), INVALID_RESOURCE_HANDLE);
    // The manager goes with one load outstanding, while the sound system it uses is still alive to
    // unload the project.
    banks.reset();
    EXPECT_TRUE(log.Contains("ORPHANED"));
    EXPECT_TRUE(sound->GetFMODSystem()->GetProjects().empty());
}

}  // namespace
