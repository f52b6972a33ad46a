/*
 * Drives a bare cGame through its netbook setting, its run state and its event subscriptions. The
 * netbook setting goes both ways: construction reads it from the IniFileSet installed for the
 * process, and SaveNetbookSetting writes it to the client settings file. That set is shared
 * through SetIniFileSet, so a test that installs a local one takes it out again before it is
 * destroyed. The event tests use dispatchers of their own, handed over with SetEventDispatchers.
 */
#include "gamelib/game.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/storage_fixture.h"
#include "systemlib/inifile.h"
#include "util/event.h"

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

    // A second IniFile loads the file from disk, so the check covers what was written and not just
    // the values in memory.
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

TEST_F(GameSettingsTest, NetbookModeIsReadFromTheClientSettingsAtConstruction) {
    struct Case {
        const char* value;  // null: no key
        bool on;
    };
    // The value must begin with "true" in lower case: "trueish" turns the mode on, while "TRUE", "
    // true" and the shorter "tru" leave it off, as does a missing key.
    const Case cases[] = {{"true", true}, {"trueish", true}, {"TRUE", false},  {"yes", false},
                          {"tru", false}, {"", false},       {" true", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        IniFileSet settings;
        settings.LoadAll();
        if (c.value) settings.GetClientIni()->SetValue("MISC", "netbook_mode", c.value);
        SetIniFileSet(&settings);
        cGame game;
        EXPECT_EQ(game.IsNetbookMode(), c.on);
        EXPECT_EQ(game.GetFrameRateTarget(), c.on ? 30.0f : 60.0f);
        SetIniFileSet(nullptr);
    }
    cGame withoutSettings;
    EXPECT_FALSE(withoutSettings.IsNetbookMode());
}

TEST(Game, SetPausedDispatchesOnlyRealChanges) {
    struct Recorder : cEventListener {
        bool HandleEvent(const cEvent& event) override {
            // Packs type and value into one number: 401 is type 4 with value 1 (paused), 400 the
            // same type with value 0.
            seen.push_back(event.type * 100 + event.mValue);
            return false;
        }
        std::vector<int> seen;
    };
    cEventDispatcher dispatcher;
    Recorder pauses;
    dispatcher.AddListener(&pauses, kEventPause);
    cGame game;
    game.SetEventDispatchers(&dispatcher, nullptr);
    game.SetPaused(true);  // not started yet: nothing changes
    EXPECT_EQ(game.GetRunState(), cGame::RUN_STATE_NOT_STARTED);
    game.SetRunState(cGame::RUN_STATE_RUNNING);
    game.SetPaused(true);
    game.SetPaused(true);
    game.SetPaused(false);
    game.SetRunState(cGame::RUN_STATE_NEITHER);
    game.SetPaused(true);
    EXPECT_EQ(game.GetRunState(), cGame::RUN_STATE_NEITHER);
    // Five calls give two events: the repeated pause and the calls made outside the running and
    // paused states add nothing.
    EXPECT_EQ(pauses.seen, (std::vector<int>{401, 400}));
}

TEST(Game, TheSystemQuitEventEndsTheNextUpdateAndOtherIdsAreNotItsOwn) {
    cEventDispatcher gameEvents, systemEvents;
    {
        cGame game;
        game.SetEventDispatchers(&gameEvents, &systemEvents);
        EXPECT_EQ(game.GetSubscriptionCount(&systemEvents), 2);
        EXPECT_EQ(game.Update(1.0f / 60.0f), 0);
        cEvent other;
        other.type = 10;
        EXPECT_FALSE(systemEvents.Dispatch(other));
        cEvent quit;
        quit.type = kSystemEventQuitRequest;
        EXPECT_TRUE(systemEvents.Dispatch(quit));
        // The quit event does not end anything by itself; the next Update reports it by answering
        // 2 instead of 0.
        EXPECT_EQ(game.Update(1.0f / 60.0f), 2);
    }
    cEvent quit;
    quit.type = kSystemEventQuitRequest;
    EXPECT_FALSE(systemEvents.Dispatch(quit));  // the game left with its destruction
}

}  // namespace
