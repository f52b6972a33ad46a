// GraphicsOptions over a window with one display of two modes: fullscreen switches through system
// event 0, display queries, the small-textures setting saved with the client settings, and the
// stencil switch.
#include <gtest/gtest.h>

#include "game/script_fixture.h"
#include "renderlib/hwtexture.h"
#include "renderlib/windowmanager.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "support/test_support.h"

namespace {

// Applies event 0 as the real window does: the mode it names becomes current.
class TwoModeWindow : public WindowManager {
public:
    // Other event types are left alone. For a mode event mDown carries the wanted state, true for
    // fullscreen, so a repeated event keeps the mode but still counts.
    bool HandleEvent(const cEvent& event) override {
        if (event.type != kWindowEventApplyMode) return false;
        ++applied;
        mFullscreen = event.mDown;
        return true;
    }
    int32_t GetNumDisplays() override { return 1; }
    std::string GetDisplayName(int32_t) override { return "Panel A"; }
    int32_t GetNumDisplayModes(int32_t) override { return 2; }
    void GetDisplayMode(int32_t display, int32_t index, int32_t& width, int32_t& height, int32_t& refresh) override {
        // Display 0 with index 0 or 1 is answered below; the rest falls through to the base class,
        // which leaves -1 in all three values, as the query for mode 2 expects.
        if (display != 0 || index < 0 || index > 1) return WindowManager::GetDisplayMode(display, index, width, height, refresh);
        width = index ? 1920 : 1280;
        height = index ? 1080 : 720;
        refresh = 60;
    }
    // Counts the mode events that arrived, so that a switch made without an event would show.
    int applied = 0;
};

class GraphicsOptionsTest : public scripttest::ScriptFixture {
protected:
    GraphicsOptionsTest() {
        PersistentStorage::ResetState();
        // The root must point into the temporary folder before the folders are created and the
        // settings loaded from them.
        PersistentStorage::SetStorageRoot(storage.Path());
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        settings.LoadAll();
        SetIniFileSet(&settings);
        game.SetWindowManager(&window);
        game.GetSecondEventDispatcher()->AddListener(&window, kWindowEventApplyMode);
        // The tests reach the component through this script global. Run gives back an empty text
        // on success.
        EXPECT_EQ(Run("gfx = RurIze:CreateEntity():AddGraphicsOptions()"), "");
    }
    // Runs before the members are destroyed, so the dispatcher, the game and the ini registration
    // let go of window and settings while both still exist. The small-textures flag is static and
    // would otherwise carry over into the next test.
    ~GraphicsOptionsTest() override {
        game.GetSecondEventDispatcher()->RemoveListener(&window);
        game.SetWindowManager(nullptr);
        HWTexture::SetUseSmallTextures(false);
        SetIniFileSet(nullptr);
        PersistentStorage::ResetState();
    }

    testsupport::TempDir storage;
    IniFileSet settings;
    TwoModeWindow window;
};

TEST_F(GraphicsOptionsTest, FullScreenSwitchesGoThroughEventZero) {
    EXPECT_EQ(Run(R"(
        eq(gfx:IsFullScreen(), false, "windowed")
        eq(gfx:IsFullScreenEnabled(), true, "enabled")
        gfx:ToggleFullScreen() eq(gfx:IsFullScreen(), true, "toggled")
        gfx:ToggleFullScreen() eq(gfx:IsFullScreen(), false, "toggled back")
        gfx:SetFullScreen(1) eq(gfx:IsFullScreen(), true, "set")
    )"),
              "");
    // Two toggles and one set make three events; IsFullScreen alone could not tell whether a
    // switch came through the dispatcher.
    EXPECT_EQ(window.applied, 3);
}

TEST_F(GraphicsOptionsTest, DisplayQueriesReadTheWindow) {
    // Mode 1 packs into one number: 1920 * 10000 + 1080 = 19201080.
    EXPECT_EQ(Run(R"(
        eq(gfx:GetNumDisplays(), 1, "displays")
        eq(gfx:GetDisplayName(0), "Panel A", "name")
        eq(gfx:GetNumDisplayModes(0), 2, "modes")
        local w, h, r = gfx:GetDisplayMode(0, 1)
        eq(w * 10000 + h, 19201080, "mode 1") eq(r, 60, "refresh")
        w, h, r = gfx:GetDisplayMode(0, 2)
        eq(w, -1, "past the list") eq(h, -1, "h") eq(r, -1, "r")
        eq(gfx:GetNumRefreshRates(0, 1280, 720), 0, "rates")
        eq(gfx:GetRefreshRate(0, 1280, 720, 0), 0, "rate")
        eq(gfx:GetCurrentDisplayModeID(0), 0, "current")
        eq(gfx:GetFullscreenDisplayID(), 0, "fullscreen display")
        eq(gfx:GetFullscreenDisplayRefreshRate(), 60, "fullscreen refresh")
    )"),
              "");
    // Wrong arguments must end in a script error: a text where the display number belongs, then a
    // plain table in the component's place.
    EXPECT_NE(Run("gfx:GetDisplayName('first')"), "");
    EXPECT_NE(Run("gfx.GetNumDisplays({})"), "");
}

TEST_F(GraphicsOptionsTest, SmallTexturesAreSavedAndLoggedEvenWhenUnchanged) {
    testsupport::LogCapture log;
    EXPECT_EQ(Run(R"(
        eq(gfx:IsSmallTexturesMode(), false, "off")
        eq(gfx:GetSmallTexturesModeSettingValue(), false, "setting off")
        gfx:SetSmallTexturesMode(false)
    )"),
              "");
    EXPECT_TRUE(log.Contains("Small Textures: DISABLED"));
    EXPECT_STREQ(settings.GetClientIni()->GetValue("GRAPHICS", "use_small_textures", ""), "false");
    // Changes the stored text only. The getter of the setting reads it afresh and ignores case, so
    // it answers true before SetSmallTexturesMode has switched the mode itself.
    settings.GetClientIni()->SetValue("GRAPHICS", "use_small_textures", "TRUE");
    EXPECT_EQ(Run(R"(
        eq(gfx:GetSmallTexturesModeSettingValue(), true, "any case")
        gfx:SetSmallTexturesMode(true)
        eq(gfx:IsSmallTexturesMode(), true, "on")
    )"),
              "");
    EXPECT_TRUE(log.Contains("Small Textures: ENABLED"));
    EXPECT_TRUE(HWTexture::UseSmallTextures());
}

TEST_F(GraphicsOptionsTest, StencilSwitchReachesTheGame) {
    // The light map calls only have to run without a script error; the flag checked below follows
    // the stencil calls.
    EXPECT_EQ(Run("gfx:EnableStencil() gfx:EnableLightMapComponent()"), "");
    EXPECT_TRUE(game.IsDepthPrepassStencilEnabled());
    EXPECT_EQ(Run("gfx:DisableStencil() gfx:DisableLightMapComponent()"), "");
    EXPECT_FALSE(game.IsDepthPrepassStencilEnabled());
}

}  // namespace
