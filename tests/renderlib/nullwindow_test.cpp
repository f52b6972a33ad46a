// The window of a process without a display, as the dedicated server runs it: its size from the
// [GRAPHICS] settings of cluster.ini, resize events from the game's system events, and the display
// queries of a machine that has no display.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/windowmanager.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "util/event.h"

namespace {

// Builds a window over the null device with its own settings file and event dispatcher, so that a
// test can change either and read the result from the renderer.
class NullWindowTest : public testing::Test {
protected:
    NullWindowTest() { EXPECT_TRUE(renderer.InitializeOffMainThread()); }
    // The ini set is installed globally by pointer and belongs to this fixture, so it has to be
    // withdrawn before the member is destroyed.
    ~NullWindowTest() override { SetIniFileSet(nullptr); }

    // cluster.ini with these [GRAPHICS] lines (no section at all for none).
    void Settings(const std::string& graphics) {
        // With no lines given, the file gets another section instead, which makes every [GRAPHICS]
        // value fall back to its default.
        const std::string text = graphics.empty() ? "[NETWORK]\ncluster_name = plain\n" : "[GRAPHICS]\n" + graphics;
        // Each call writes and loads the same file name again, and values from the earlier text do
        // not linger.
        settings.GetRegistry().Load(IniFileSet::kCluster, dir.Write("cluster.ini", text).c_str());
        SetIniFileSet(&settings);
    }
    void Resize(float width, float height) {
        cEvent event = MakeWindowEvent(kWindowEventResized);
        event.mX = width;
        event.mY = height;
        // Dispatch answers false when no listener consumed the event, and the window must not
        // consume a resize.
        EXPECT_FALSE(events.Dispatch(event)) << "the event goes on to every listener";
    }
    Matrix4 Orthographic(float width, float height) {
        Matrix4 m;
        // The same bounds as the frame start uses for screen sets: origin at the top left and
        // depth from 1000 to -1000.
        m.MakeOrthographic(0.0f, width, 0.0f, height, 1000.0f, -1000.0f);
        return m;
    }

    // First among the members, so the server flavour is in force while the others are built and
    // until they are destroyed.
    testsupport::FlavourScope server{ProcessFlavour::DedicatedServer};
    testsupport::TempDir dir;
    IniFileSet settings;
    cEventDispatcher events;
    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
    // Keeps pointers to the renderer and the dispatcher, so it is declared after them and
    // destroyed before them.
    WindowManager window{&renderer, &events};
    testsupport::LogCapture log;
};

TEST_F(NullWindowTest, InitializeSizesTheRendererFromTheClusterSettings) {
    struct Case {
        const char* graphics;
        int width, height;
        bool fullscreen;
    };
    // Fullscreen picks which pair of sizes is read: the second case takes 1920 x 1200 and ignores
    // 800 x 600. The value need not be exactly "true", as "trueish" shows. Each side falls back on
    // its own, so in the last case -4 becomes 1280 while 900 is kept.
    const Case cases[] = {
        {"", 1280, 720, false},
        {"fullscreen = trueish\nfullscreen_width = 1920\nfullscreen_height = 1200\n"
         "windowed_width = 800\nwindowed_height = 600\n",
         1920, 1200, true},
        {"fullscreen = false\nfullscreen_width = 1920\nwindowed_width = 1024\nwindowed_height = 768\n", 1024, 768,
         false},
        {"fullscreen = True\nwindowed_width = 1024\n", 1024, 720, false},  // letter case counts
        // Non-numbers read as 0, and no side may be below 1: the default stands in.
        {"windowed_width = wide\nwindowed_height = 0\n", 1280, 720, false},
        {"windowed_width = -4\nwindowed_height = 900\nwindow_x = 30\nwindow_y = 40\n", 1280, 900, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graphics);
        Settings(c.graphics);
        log.Clear();
        // The same window is initialised for each case, so every call must replace the size and
        // mode that the previous case left.
        EXPECT_TRUE(window.Initialize());
        EXPECT_EQ(log.Count("WindowManager::Initialize"), 1u);
        EXPECT_EQ(renderer.mWindowWidth, c.width);
        EXPECT_EQ(renderer.mWindowHeight, c.height);
        EXPECT_EQ(window.GetClientWidth(), static_cast<uint32_t>(c.width));
        EXPECT_EQ(window.GetClientHeight(), static_cast<uint32_t>(c.height));
        EXPECT_EQ(window.IsFullscreen(), c.fullscreen);
        EXPECT_TRUE(window.HasFocus());
    }
}

TEST_F(NullWindowTest, OnlyAResizeOfAtLeastOnePixelASideChangesTheSize) {
    Settings("");
    ASSERT_TRUE(window.Initialize());
    Resize(1920, 1080);
    EXPECT_EQ(renderer.mWindowWidth, 1920);
    EXPECT_EQ(renderer.mWindowHeight, 1080);
    renderer.BeginFrame();
    // Set 8 is a screen set. Its matrix follows the new size only from the next frame start, hence
    // the BeginFrame before the check.
    EXPECT_EQ(renderer.GetSetMatrix(GameRenderer::kProjectionMatrix, 8), Orthographic(1920, 1080));
    renderer.EndFrame();

    // A minimised window's 0 x 0, or anything else below a pixel, keeps the size it had.
    const std::pair<float, float> refused[] = {{0.0f, 0.0f}, {640.0f, 0.0f}, {-5.0f, 480.0f}, {NAN, 480.0f},
                                               {1e12f, 1.0f}};
    // NAN compares false with everything, so a check written as "below 1" would let it through.
    // 1e12 is at least one pixel but does not fit an int, and converting it would be undefined
    // behaviour.
    for (const auto& [w, h] : refused) Resize(w, h);
    EXPECT_EQ(renderer.mWindowWidth, 1920);
    EXPECT_EQ(renderer.mWindowHeight, 1080);
    renderer.BeginFrame();
    // The perspective divides width by height, so a height of 0 that slipped through would show up
    // as a value that is not finite.
    for (float value : renderer.GetSetMatrix(GameRenderer::kProjectionMatrix, 0).m) EXPECT_TRUE(std::isfinite(value));
    renderer.EndFrame();

    // A move and a mode switch change nothing and write nothing.
    cEvent move = MakeWindowEvent(kWindowEventMoved, 30, 40);
    cEvent mode = MakeWindowEvent(kWindowEventApplyMode);
    mode.mDown = true;
    EXPECT_FALSE(events.Dispatch(move));
    EXPECT_FALSE(events.Dispatch(mode));
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_EQ(renderer.mWindowWidth, 1920);
    // A moved window is not written back to the settings, although its new position came with the
    // event.
    EXPECT_FALSE(window.HasGraphicsSetting("window_x"));
    EXPECT_FALSE(window.SetDisplayMode(0, 0, true));
    EXPECT_EQ(log.Count("SetDisplayMode"), 1u);
    EXPECT_EQ(renderer.mWindowWidth, 1920);
}

TEST_F(NullWindowTest, DisplayQueriesAnswerAsForAMachineWithoutDisplays) {
    Settings("display_id = 2\nrefresh_rate = 144\n");
    ASSERT_TRUE(window.Initialize());
    // Display 0 gets the same answers as numbers that are clearly out of range.
    for (int32_t display : {0, 1, 99}) {
        SCOPED_TRACE(display);
        EXPECT_EQ(window.GetNumDisplays(), -1);
        EXPECT_EQ(window.GetDisplayName(display), "");
        EXPECT_EQ(window.GetNumDisplayModes(display), -1);
        // Start at 0, so that reading -1 afterwards shows that each output was written.
        int32_t width = 0, height = 0, refresh = 0;
        window.GetDisplayMode(display, 0, width, height, refresh);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
        EXPECT_EQ(refresh, -1);
        // Counts of displays and modes answer -1, while the current mode and the refresh rates
        // answer 0.
        EXPECT_EQ(window.GetCurrentDisplayModeID(display), 0);
        EXPECT_EQ(window.GetNumRefreshRates(display, 1280, 720), 0);
        EXPECT_EQ(window.GetRefreshRate(display, 1280, 720, 0), 0);
    }
    // These two come from the settings and not from a display, so they have values even on this
    // machine.
    EXPECT_EQ(window.GetFullscreenDisplayID(), 2);
    EXPECT_EQ(window.GetFullscreenDisplayRefreshRate(), 144);
    Settings("");
    // The settings are read at each call: the defaults 0 and 60 appear without another Initialize.
    EXPECT_EQ(window.GetFullscreenDisplayID(), 0);
    EXPECT_EQ(window.GetFullscreenDisplayRefreshRate(), 60);

    // Start at 5, so that the zeros below must have been written by the query; the position set
    // before it is not remembered.
    int32_t x = 5, y = 5;
    window.SetOSCursorPos(100, 200);
    window.GetOSCursorPos(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    window.SetCursorVisible(false);
    // Unlike the position, the visibility is kept as a flag and can be read back.
    EXPECT_FALSE(window.IsCursorVisible());
}

}  // namespace
