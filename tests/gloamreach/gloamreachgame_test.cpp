// The game of both programs: the generator seeded from the clock, the game-specific start with and
// without sound, the scene roots it makes, and a data folder's prefabs loading their files through
// the game's managers in the client's application.
#include "gloamreach/gloamreachgame.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "gamelib/prefabmanager.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/application.h"
#include "gloamreach/programvariants.h"
#include "program_variants_scope.h"
#include "simlib/commandlineoptions.h"
#include "simlib/luahost.h"
#include "simlib/scenegraphnode.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"
#include "util/pcg32.h"

namespace {

// Runs with the time zone set for its lifetime (mktime reads it).
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = getenv("TZ")) mOld = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (mOld.empty()) {
            unsetenv("TZ");
        } else {
            setenv("TZ", mOld.c_str(), 1);
        }
        tzset();
    }

private:
    std::string mOld;
};

TEST(GloamreachGame, TheGeneratorIsSeededWithTheSecondsSince2014LocalTime) {
    TimeZoneScope zone("UTC");
    const std::time_t newYear2014 = 1388534400;  // 2014-01-01 00:00:00 UTC
    EXPECT_EQ(cGloamreachGame::SecondsSince2014(newYear2014), 0u);
    EXPECT_EQ(cGloamreachGame::SecondsSince2014(newYear2014 + 86400 + 5), 86405u);
    {
        TimeZoneScope east("UTC-02");  // local midnight two hours earlier
        EXPECT_EQ(cGloamreachGame::SecondsSince2014(newYear2014), 7200u);
    }
    cGloamreachGame::SeedRandomGenerator(newYear2014 + 1000);
    const uint32_t first = pcg32_rand32();
    pcg32_srand(1000);
    EXPECT_EQ(first, pcg32_rand32());
    EXPECT_EQ(first, 0x12D18D07u);  // the reference generator's first output for seed 1000
}

class GloamreachGameTest : public ::testing::Test {
protected:
    void SetUp() override { SetRenderCommandsInline(true); }
    void TearDown() override {
        SetRenderCommandsInline(false);
        GetCommandLineOptions().nosound = false;
    }
    testsupport::ProgramVariantsScope variants;
    testsupport::LogCapture log;
};

TEST_F(GloamreachGameTest, TheGameSpecificStartLoadsTheSoundEventsUnlessThereIsNoSound) {
    {
        cGloamreachGame game;
        EXPECT_TRUE(game.DoGameSpecificInitialize());
        EXPECT_TRUE(log.Contains("cGloamreachGame::DoGameSpecificInitialize()"));
        // Its sound system was never initialised here: no project is read or reported.
        ASSERT_NE(game.GetSoundSystem(), nullptr);
        EXPECT_EQ(game.GetSoundProject(), nullptr);
        EXPECT_FALSE(log.Contains("ERROR LOADING"));
    }
    log.Clear();
    GetCommandLineOptions().nosound = true;
    cGloamreachGame silent;
    EXPECT_EQ(silent.GetSoundSystem(), nullptr);
    EXPECT_TRUE(silent.DoGameSpecificInitialize());
    EXPECT_EQ(silent.GetSoundProject(), nullptr);
    EXPECT_FALSE(log.Contains("ERROR LOADING"));
}

// A data folder of tests/data copied into a temporary tree, and the client on it.
class PrefabProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        mOldCwd = cwd;
        const std::string fixture = testsupport::TestDataDir() + "/prefabs/";
        for (const char* file : {"scripts/main.lua", "tuning/campfire.txt"})
            root.Write(std::string("data/") + file, testsupport::ReadFile(fixture + file));
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(mOldCwd.c_str()), 0);
        PersistentStorage::ResetState();
        ResetLuaError();  // process-wide: a script error would stop the next game's time
    }

    testsupport::ProgramVariantsScope variants;
    testsupport::TempDir root;

private:
    std::string mOldCwd;
};

TEST_F(PrefabProgramTest, TheClientsScriptsLoadAPrefabsFileThroughTheTextFileManager) {
    Application app;
    std::vector<std::string> arguments = {"gloamreach_steam_x64", "-persistent_storage_root", root.Sub("storage")};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    app.SetDataFolder(root.Sub("data"));
    ASSERT_EQ(app.Initialize(static_cast<int>(arguments.size()), argv.data()), 0);
    cGame& game = *app.GetGame();
    Prefab* prefab = game.GetPrefabManager()->FindPrefab("campfire");
    ASSERT_NE(prefab, nullptr);
    EXPECT_EQ(prefab->GetLoadCount(), 1);
    const TextFile* file = game.GetTextFileManager().GetResource(prefab->GetAssets()[0].handle);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->GetText(), "burn_time = 1.2\n");
    // The scene roots of the game's simulation: the interface root on its layer.
    ASSERT_NE(game.GetScene(), nullptr);
    EXPECT_EQ(game.GetScene()->GetUIRoot()->mLayer, SceneGraphNode::kUILayer);
    EXPECT_EQ(game.GetSimulation()->GetScene(), game.GetScene());
    app.Shutdown();
}

}  // namespace
