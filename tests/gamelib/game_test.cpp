#include "gamelib/game.h"

#include <gtest/gtest.h>

#include "support/storage_fixture.h"
#include "systemlib/inifile.h"

namespace {

class GameSettingsTest : public testsupport::StorageTest {};

TEST_F(GameSettingsTest, NetbookModeSetsTheFrameRateAndIsSavedInTheClientSettings) {
    cGame game;
    game.SaveNetbookSetting();  // no settings yet: nothing to write, nothing breaks

    IniFileSet settings;
    settings.LoadAll();
    SetIniFileSet(&settings);
    game.SetNetbookMode(true);
    game.SaveNetbookSetting();
    EXPECT_EQ(game.GetFrameTime(), 0.033333335f);
    EXPECT_EQ(game.GetFrameRateTarget(), 30.0f);

    IniFile saved;
    ASSERT_TRUE(saved.Load(IniFileSet::ClientPath()));
    EXPECT_STREQ(saved.GetValue("MISC", "netbook_mode", ""), "true");

    game.SetNetbookMode(false);
    game.SaveNetbookSetting();
    ASSERT_TRUE(saved.Load(IniFileSet::ClientPath()));
    EXPECT_STREQ(saved.GetValue("MISC", "netbook_mode", ""), "false");
    EXPECT_EQ(game.GetFrameTime(), 0.016666668f);
    SetIniFileSet(nullptr);
}

}  // namespace
