// The client's window on Xvfb over the tests' display list: start-up at the saved size with its
// fallbacks, a cleared frame read back before the swap, mode switches and the settings they write,
// window events as system events, the cursor, the clipboard and the display queries.
#include "renderlib/OpenGL/sdlwindowmanager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "gamelib/renderjobthread.h"
#include "renderlib/OpenGL/eglfunctions.h"
#include "renderlib/OpenGL/glfunctions.h"
#include "window_fixture.h"

namespace {

using windowtest::EventLog;
using windowtest::FakeDisplays;
using windowtest::WindowTest;
using Entry = EventLog::Entry;

// Adds only a helper for failure messages; opening the window, pumping events and the records of
// log, settings and displays come from the shared fixture.
class SdlWindowManagerTest : public WindowTest {
protected:
    // The log without the config list, for failure messages.
    std::string Lines() {
        std::string text;
        // Searching backwards from position 0 can match only at the very start, so a line is
        // dropped when it begins with four spaces. A line indented by three, such as the monitor
        // placement ones, stays.
        for (const std::string& line : log.Texts())
            if (line.rfind("    ", 0) != 0) text += "\n" + line;
        return text;
    }
};

// Runs start-up with no settings at all, so the size is the default 1280 x 720, then draws one
// cleared frame through the renderer.
TEST_F(SdlWindowManagerTest, OpensAtTheSavedSizeAndAClearedFrameReadsBackBeforeTheSwap) {
    Open();
    EXPECT_TRUE(log.Contains("WindowManager::Initialize"));
    EXPECT_TRUE(log.Contains("CreateWindow: Requesting 1280,720 - 5/6/5 - -1/-1/-1 - 0"));
    int width = 0, height = 0;
    SDL_GetWindowSize(Sdl(), &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(renderer.mWindowWidth, 1280);
    EXPECT_EQ(window->GetClientHeight(), 720u);
    EXPECT_FALSE(window->IsFullscreen());

    ASSERT_TRUE(renderer.CreateResourceManagers());
    ASSERT_TRUE(renderer.Initialize());
    renderer.BeginFrame();
    renderer.SetClearColour(0xFF996633u);  // red 0x33, green 0x66, blue 0x99
    renderer.ClearAll();
    GLubyte pixel[4] = {};
    // The centre pixel is read before Swap, because EGL by default leaves the back buffer's
    // contents undefined after a swap.
    gGL.ReadPixels(640, 360, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // The window asks for 5/6/5 colour, so a channel comes back rounded: red 0x33 is 51, which is
    // nearest to step 6 of 31 and reads about 49. One step of a 5-bit channel is about 8, hence
    // the tolerance.
    EXPECT_NEAR(pixel[0], 0x33, 8);
    EXPECT_NEAR(pixel[1], 0x66, 8);
    EXPECT_NEAR(pixel[2], 0x99, 8);
    renderer.EndFrame();
    window->Swap();
    renderer.DestroyResourceManagers();
}

// "-novsync": the window swaps without waiting for the screen.
// A window opens at the settings' size where that fits the usable area of the display it opens on
// (the first, or the one at its saved position), else cut to that area; the settings keep the size
// they asked for.
TEST_F(SdlWindowManagerTest, AWindowFitsTheUsableAreaOfTheDisplayItOpensOn) {
    // Bounds are a display's whole rectangle, areas the part a window may use; both lists run in
    // the same display order and must be equally long. With the panel, 800 x 600 against a usable
    // 1024 x 570 keeps its width and loses 30 rows. A saved window_x of 2000 lies in the second
    // display's 1920 to 2943, so the default 1280 x 720 is cut to that display's 1024 x 600.
    const struct Case {
        const char* what;
        std::string settings;
        std::vector<DisplayRect> bounds, areas;
        int width, height;
    } cases[] = {
        {"it fits", "", {{0, 0, 1920, 1080}}, {{0, 0, 1920, 1050}}, 1280, 720},
        {"a small screen", "", {{0, 0, 1024, 600}}, {{0, 0, 1024, 600}}, 1024, 600},
        {"a panel takes its height", "[GRAPHICS]\nwindowed_width = 800\nwindowed_height = 600\n",
         {{0, 0, 1024, 600}}, {{0, 30, 1024, 570}}, 800, 570},
        {"saved on the second display", "[GRAPHICS]\nwindow_x = 2000\nwindow_y = 10\n",
         {{0, 0, 1920, 1080}, {1920, 0, 1024, 600}}, {{0, 0, 1920, 1050}, {1920, 0, 1024, 600}}, 1024, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrange = [&](FakeDisplays& d) {
            // Added displays are copies of the first, so they keep its mode list and differ only
            // in the rectangles set below.
            d.displays.resize(c.bounds.size(), d.displays.front());
            for (size_t i = 0; i < c.bounds.size(); ++i) {
                d.displays[i].bounds = c.bounds[i];
                d.displays[i].workArea = c.areas[i];
            }
        };
        // A fatal failure inside a helper only returns from the helper; without this wrapper the
        // row would go on with a window that never opened.
        ASSERT_NO_FATAL_FAILURE(Open(c.settings));
        // A single creation shows that the size is cut before the window is made, not found by a
        // refused first try.
        ASSERT_EQ(displays->created.size(), 1u);
        EXPECT_EQ(displays->created[0].width, c.width);
        EXPECT_EQ(displays->created[0].height, c.height);
        int width = 0, height = 0;
        SDL_GetWindowSize(Sdl(), &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(renderer.mWindowWidth, c.width);
        EXPECT_EQ(renderer.mWindowHeight, c.height);
        // The size that was cut is not written back: a key the row did not name still reads as
        // empty, even where 1280 became 1024.
        EXPECT_EQ(settings->Value("windowed_width"),
                  c.settings.find("windowed_width") == std::string::npos ? "" : "800");
        window->Shutdown();
    }
}

// Opens twice, first without the switch and then with it, and records the swap intervals the
// window asks EGL for.
TEST_F(SdlWindowManagerTest, WithoutVSyncTheSwapIntervalIsZero) {
    // Static, so that the lambda below can use it without a capture; a lambda with captures would
    // not convert to a plain function pointer. It outlives the test, so a repeated run has to
    // empty it first.
    static std::vector<EGLint> intervals;
    intervals.clear();
    gEGL.SwapInterval = [](EGLDisplay display, EGLint interval) -> EGLBoolean {
        intervals.push_back(interval);
        return eglSwapInterval(display, interval);
    };
    Open();
    // Without the switch the window sets no interval at all and leaves EGL's default in force.
    EXPECT_TRUE(intervals.empty());
    SetNoVSync(true);
    Open();
    SetNoVSync(false);
    // Loads the driver's own functions again, so that the recording one does not stay in the table
    // for what runs later.
    LoadDriverEGLFunctions(gEGL);
    EXPECT_EQ(intervals, std::vector<EGLint>{0});
}

// The number of creations made to fail picks the outcome: with one, 1280 x 720 is refused and 800
// x 600 opens; with two, both are refused and start-up fails.
TEST_F(SdlWindowManagerTest, StartUpTriesEightHundredBySixHundredBeforeItGivesUp) {
    arrange = [](FakeDisplays& d) { d.failCreates = 1; };
    Open();
    EXPECT_TRUE(log.Contains("WARNING: Unsupported resolution 1280x720."));
    EXPECT_EQ(window->GetClientWidth(), 800u);
    EXPECT_EQ(renderer.mWindowHeight, 600);
    window->Shutdown();

    arrange = [](FakeDisplays& d) { d.failCreates = 2; };
    log.Clear();
    // With false, Open prepares the window but leaves Initialize to the test, which needs its
    // return value.
    Open("", false);
    EXPECT_FALSE(window->Initialize());
    // Refused creations are recorded too, so the list shows both tries in order, and that there
    // was no third.
    EXPECT_EQ(displays->created.size(), 2u);
    EXPECT_EQ(displays->created[1].width, 800);
    EXPECT_TRUE(log.Contains("WARNING: Unsupported resolution 800x600."));
    EXPECT_TRUE(log.Contains("ERROR: Error initializing OpenGl.  Your monitor does not support the specified "
                             "resolutions or your video drivers do not support OpenGL ES 2.0."));
}

// No size would open a window on a display EGL cannot reach: the one error line names the step.
TEST_F(SdlWindowManagerTest, AWindowTheDisplayRefusesSaysWhyAndTriesNoOtherSize) {
    arrange = [](FakeDisplays& d) {
        // Two failures would be enough for the 800 x 600 try to be refused as well; the single
        // creation expected below therefore shows that the second try was never made.
        d.failCreates = 2;
        d.displayFailure = "CreateEGLContext failed - Could not get display (the window is not on X11)";
    };
    Open("", false);
    EXPECT_FALSE(window->Initialize());
    EXPECT_EQ(displays->created.size(), 1u);
    EXPECT_FALSE(log.Contains("WARNING: Unsupported resolution 1280x720."));
    EXPECT_TRUE(log.Contains(
        "ERROR: The window could not open: CreateEGLContext failed - Could not get display (the window is not on X11)"))
        << Lines();
}

TEST_F(SdlWindowManagerTest, AFullscreenStartTakesWhatTheDisplaysAllow) {
    // Each row starts from a settings text and a display list. A value that merely begins with
    // "true" counts as true ("trueish"), while "TRUE" does not. The 2560 x 1440 mode is not
    // listed, so 1280 x 720 at 60 Hz is asked for instead. A refused fullscreen still opens, as a
    // window; only an empty display list stops start-up.
    struct Case {
        const char* what;
        std::string settings;
        std::function<void(FakeDisplays&)> arrange;
        bool opens, fullscreen;
        DisplayMode asked;  // width 0: none asked
        const char* line;
    } cases[] = {
        {"listed mode", "[GRAPHICS]\nfullscreen = trueish\nfullscreen_width = 1280\nfullscreen_height = 720\nrefresh_rate = 75\n",
         nullptr, true, true, {1280, 720, 75, 4}, "WindowManager::SetFullscreen(0, 1280, 720, 75)"},
        {"mode no longer listed", "[GRAPHICS]\nfullscreen = true\nfullscreen_width = 2560\nfullscreen_height = 1440\n",
         nullptr, true, true, {1280, 720, 60, 4}, "WindowManager::SetFullscreen(0, 1280, 720, 60)"},
        {"display gone", "[GRAPHICS]\nfullscreen = true\ndisplay_id = 3\n", nullptr, true, true, {1280, 720, 60, 4},
         "Previously selected display is no longer available. Falling back to primary display device."},
        {"refused", "[GRAPHICS]\nfullscreen = true\n", [](FakeDisplays& d) { d.refuseFullscreen = true; }, true, false,
         {1280, 720, 60, 4}, "Failed to set 1280x720@60Hz fullscreen on display 0"},
        {"no display", "[GRAPHICS]\nfullscreen = true\n", [](FakeDisplays& d) { d.displays.clear(); }, false, true,
         {0, 0, 0, 0}, "No valid display devices (no monitors available)."},
        {"capitals are not true", "[GRAPHICS]\nfullscreen = TRUE\n", nullptr, true, false, {0, 0, 0, 0},
         "WindowManager::Initialize"},
    };
    for (const Case& c : cases) {
        // A row without a function of its own also clears the previous row's, so a refusal or an
        // empty display list does not carry over.
        arrange = c.arrange;
        // Emptied for each row, or a line logged by an earlier one could satisfy the check below.
        log.Clear();
        Open(c.settings, false);
        EXPECT_EQ(window->Initialize(), c.opens) << c.what << Lines();
        // When there is no display nothing opens, yet the window still reports the fullscreen
        // state it was asked for.
        EXPECT_EQ(window->IsFullscreen(), c.fullscreen) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what << ::testing::PrintToString(log.Texts());
        // The request is recorded even when the display refuses it, so the refused row expects its
        // mode here too. Only the first request is compared.
        if (c.asked.width) {
            ASSERT_FALSE(displays->fullscreenModes.empty()) << c.what;
            EXPECT_EQ(displays->fullscreenModes[0].width, c.asked.width) << c.what;
            EXPECT_EQ(displays->fullscreenModes[0].refresh, c.asked.refresh) << c.what;
        } else {
            EXPECT_TRUE(displays->fullscreenModes.empty()) << c.what;
        }
        window->Shutdown();
        window.reset();
    }
}

// Goes from window to fullscreen, to another mode, back to the window and then into a refused
// switch. Each step starts from the state the one before left, so their order matters.
TEST_F(SdlWindowManagerTest, ModeSwitchesWriteTheirSettings) {
    Open("[GRAPHICS]\nwindowed_width = 1024\nwindowed_height = 576\n");
    // Drops the events of start-up, so that the comparison after the switch sees its own events
    // alone.
    eventLog.entries.clear();
    ASSERT_TRUE(window->SetFullscreen(0, 1920, 1080, 60));
    EXPECT_TRUE(window->IsFullscreen());
    // The settings are the update thread's: the window's writes wait until the update takes them.
    EXPECT_EQ(settings->Value("fullscreen"), "");
    EXPECT_TRUE(window->ReadFullscreenSetting()) << "the window reads its own writes";
    window->ApplySettings();
    EXPECT_EQ(settings->Saved("fullscreen"), "true");
    EXPECT_EQ(settings->Saved("display_id"), "0");
    EXPECT_EQ(settings->Saved("refresh_rate"), "60");
    EXPECT_EQ(window->GetClientWidth(), 1920u);
    // The whole list is compared: one switch gives exactly one resize event, carrying the new
    // size.
    EXPECT_EQ(eventLog.entries, (std::vector<Entry>{{kWindowEventResized, 1920, 1080}}));

    // Command 1 over the display list: mode 1 is 1280 x 720 at 75 Hz.
    RenderThreadArgs args;
    args.command = kRenderCommandDisplayMode;
    args.windowManager = window.get();
    args.display = 0;
    args.mode = 1;
    args.fullscreen = true;
    ExecuteRenderCommand(args);
    window->ApplySettings();
    ASSERT_EQ(displays->fullscreenModes.size(), 2u);
    EXPECT_EQ(displays->fullscreenModes[1].width, 1280);
    EXPECT_EQ(displays->fullscreenModes[1].refresh, 75);
    // The second switch replaces the 1920 x 1080 the first one had stored.
    EXPECT_EQ(settings->Value("fullscreen_width"), "1280");
    EXPECT_EQ(settings->Value("fullscreen_height"), "720");
    EXPECT_EQ(settings->Saved("refresh_rate"), "75");
    EXPECT_TRUE(log.Contains("fullscreen==true"));

    // Back to the window at its saved size.
    args.fullscreen = false;
    // The display and mode of the earlier command are still in the arguments; only the flag has
    // changed, and the window's size comes from the settings.
    ExecuteRenderCommand(args);
    window->ApplySettings();
    EXPECT_FALSE(window->IsFullscreen());
    EXPECT_EQ(settings->Saved("fullscreen"), "false");
    // Fullscreen sizes go to keys of their own, so neither 1920 nor 1280 has overwritten the
    // windowed width of 1024.
    EXPECT_EQ(window->GetClientWidth(), 1024u);
    EXPECT_EQ(displays->windowedSwitches, 1);
    EXPECT_TRUE(log.Contains("WindowManager::SetWindowed(1024, 576)"));
    EXPECT_TRUE(log.Contains("   No defaults, placing on nearest monitor..."));
    EXPECT_TRUE(log.Contains("   Monitor Work Area (0 x 0)"));

    // A refused switch changes nothing it would have written.
    displays->refuseFullscreen = true;
    // The 50 Hz asked for differs from the stored 75, and fullscreen from the stored false, so a
    // write left behind by the refused switch would show once the settings are applied.
    EXPECT_FALSE(window->SetFullscreen(0, 1920, 1080, 50));
    window->ApplySettings();
    EXPECT_EQ(settings->Saved("fullscreen"), "false");
    EXPECT_EQ(settings->Saved("refresh_rate"), "75");
    EXPECT_FALSE(window->IsFullscreen());
}

// Pushes SDL's window events and checks three things: the system events they become, the state
// they leave in the renderer and window, and the settings they write.
TEST_F(SdlWindowManagerTest, WindowEventsBecomeSystemEvents) {
    Open();
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    Pump();
    // The window is active by now and its earlier events are dropped, so the first loss of focus
    // below is a real change and the second is not.
    eventLog.entries.clear();
    PushWindowEvent(SDL_WINDOWEVENT_MOVED, 33, 44);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 1024, 576);
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    const std::vector<WindowMessage> messages = Pump();
    // At least the six pushed events come out as messages, the repeated loss of focus among them;
    // it is the system event that is not repeated.
    EXPECT_GE(messages.size(), 6u);
    for (const WindowMessage& message : messages) EXPECT_EQ(message.kind, WindowMessage::Window);
    // The X server may add moves and size changes of its own between them.
    const std::vector<Entry> expected = {{kWindowEventMoved, 33, 44},
                                         {kWindowEventFocusLost, 0, 0},
                                         {kWindowEventFocusGained, 0, 0},
                                         {kWindowEventResized, 1024, 576},
                                         {kWindowEventQuitRequest, 0, 0}};
    // Looks for the expected entries as an ordered subsequence: each search begins where the last
    // one matched, so extra entries in between are skipped but a wrong order fails. The expected
    // entries all differ, so one logged entry cannot serve for two.
    auto at = eventLog.entries.begin();
    for (const Entry& entry : expected) {
        at = std::find(at, eventLog.entries.end(), entry);
        EXPECT_NE(at, eventLog.entries.end()) << entry.id;
        if (at == eventLog.entries.end()) break;
    }
    // Two losses of focus were pushed and one event is expected, since the window was already
    // inactive at the second.
    for (int32_t id : {kWindowEventFocusLost, kWindowEventFocusGained, kWindowEventQuitRequest})
        EXPECT_EQ(std::count_if(eventLog.entries.begin(), eventLog.entries.end(),
                                [&](const Entry& e) { return e.id == id; }),
                  1)
            << id;
    // A move writes the position, a resize the windowed size (neither saved at once), once the
    // update takes the writes over.
    EXPECT_EQ(settings->Value("window_x"), "");
    window->ApplySettings();
    EXPECT_EQ(settings->Value("window_x"), "33");
    EXPECT_EQ(settings->Value("window_y"), "44");
    // Unlike a mode switch, whose values are found saved right after they are applied, a move
    // changes only the settings in memory.
    EXPECT_EQ(settings->Saved("window_x"), "");
    EXPECT_EQ(settings->Value("windowed_width"), "1024");
    EXPECT_EQ(renderer.mWindowWidth, 1024);
    EXPECT_TRUE(window->IsActive());

    // Fullscreen keeps no window position.
    ASSERT_TRUE(window->SetFullscreen(0, 1920, 1080, 60));
    PushWindowEvent(SDL_WINDOWEVENT_MOVED, 5, 6);
    Pump();
    window->ApplySettings();
    // The move to 5, 6 reached the window while it was fullscreen, so the position from before the
    // switch stays for the return to a window.
    EXPECT_EQ(settings->Value("window_x"), "33");
}

// What a message box on the window's thread asks while it holds the frame: a close waiting in
// SDL's queue is seen there, and left for the pump to turn into the quit request.
TEST_F(SdlWindowManagerTest, ACloseWaitingInTheQueueIsSeenAndLeftForThePump) {
    Open();
    Pump();
    EXPECT_FALSE(window->IsCloseRequested());
    // A move is queued ahead of the close, so looking at the head of the queue alone would not
    // find it.
    PushWindowEvent(SDL_WINDOWEVENT_MOVED, 1, 2);
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_TRUE(window->IsCloseRequested());
    eventLog.entries.clear();
    Pump();
    // Exactly one request: asking beforehand neither took the event from the queue nor sent a
    // request of its own.
    EXPECT_EQ(std::count(eventLog.entries.begin(), eventLog.entries.end(), Entry{kWindowEventQuitRequest, 0, 0}), 1);
    EXPECT_TRUE(window->IsCloseRequested()) << "the window stays asked to close";
}

// The new height follows from the width alone: 600 is raised to 640, and 640 x 9 / 16 gives 360,
// so the 720 in the event has no effect.
TEST_F(SdlWindowManagerTest, AUsersResizeEndsSixteenByNine) {
    Open();
    Pump();
    // The left edge dragged to 600: the width wins, at least 640.
    PushWindowEvent(SDL_WINDOWEVENT_RESIZED, 600, 720);
    Pump();
    int width = 0, height = 0;
    // The X server carries out the resize in its own time, so the size is read again after each
    // pump until it settles. The last size read is kept for the failure message.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            Pump();
            SDL_GetWindowSize(Sdl(), &width, &height);
            return width == 640 && height == 360;
        },
        std::chrono::seconds(5)))
        << width << "x" << height;
}

TEST_F(SdlWindowManagerTest, TheCursorAndTheClipboard) {
    Open();
    Pump();
    int32_t x = -1, y = -1;
    window->SetOSCursorPos(10, 20);
    window->GetOSCursorPos(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);  // from the bottom edge
    // Positions outside the window are clamped to it: -5 becomes 0, and 100000 becomes 719, the
    // last of 720 rows.
    window->SetOSCursorPos(-5, 100000);
    window->GetOSCursorPos(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 719);
    window->SetCursorVisible(false);
    EXPECT_FALSE(window->IsCursorVisible());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    window->SetCursorVisible(true);

    // The zero-width spaces are removed inside the text as well as at its end, while the ordinary
    // space stays.
    ASSERT_EQ(SDL_SetClipboardText("hero\xE2\x80\x8B scout\xE2\x80\x8B"), 0);
    EXPECT_EQ(window->GetClipboardText(), "hero scout");
    std::string accents;
    // Each character takes two bytes, 600 in all. The limit of 511 bytes falls in the middle of
    // the 256th character, so 255 whole ones, 510 bytes, come back.
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    ASSERT_EQ(SDL_SetClipboardText(accents.c_str()), 0);
    EXPECT_EQ(window->GetClipboardText(), accents.substr(0, 510));  // 511 would cut a character
}

TEST_F(SdlWindowManagerTest, TextInputSwitchesAreToldOnce) {
    Open();
    Pump();
    // Each call pumps the queue and returns only the switches told since the pump before, so the
    // two checks below do not see each other's messages.
    auto switches = [&] {
        std::vector<bool> states;
        for (const WindowMessage& message : Pump())
            if (message.kind == WindowMessage::TextInputState) states.push_back(message.textInput);
        return states;
    };
    window->SetTextInputActive(false);
    // Asking again for the state already set adds no second message.
    window->SetTextInputActive(false);
    EXPECT_EQ(switches(), std::vector<bool>{false});
    window->SetTextInputActive(true);
    EXPECT_EQ(switches(), std::vector<bool>{true});
}

TEST_F(SdlWindowManagerTest, DisplayQueriesAnswerFromTheDisplayList) {
    // The current mode equals entry 1 of the display's three modes, counted from 0, and that index
    // is the answer expected below.
    arrange = [](FakeDisplays& d) { d.current = {1280, 720, 75, 4}; };
    Open();
    EXPECT_EQ(window->GetNumDisplays(), 1);
    EXPECT_EQ(window->GetDisplayName(0), "Test Display");
    EXPECT_EQ(window->GetNumDisplayModes(0), 3);
    EXPECT_EQ(window->GetCurrentDisplayModeID(0), 1);
    // The log counts displays from 1 while the calls count from 0, so display 0 is logged as 1 and
    // the missing display 4 as 5.
    EXPECT_TRUE(log.Contains("Getting display mode: Querying display 1 [of 1]"));
    EXPECT_TRUE(log.Contains("\tTest Display: 1280, 720, 75"));
    log.Clear();
    EXPECT_EQ(window->GetCurrentDisplayModeID(4), 1);
    EXPECT_TRUE(log.Contains("\tWarning: display 5 not found. Trying again with default"));
    // The only display is now unreadable, so trying again with the default meets the same display,
    // and the answer ends at mode 0.
    displays->unreadableDisplay = 0;
    log.Clear();
    EXPECT_EQ(window->GetCurrentDisplayModeID(0), 0);
    EXPECT_TRUE(log.Contains("\tFailed getting settings for display 1. Trying again with default"));
    EXPECT_EQ(window->GetDisplayUnderWindow(), 0);
    EXPECT_EQ(window->GetFullscreenDisplayID(), 0);
    // The settings name no refresh rate, and the answer is 60, not the 75 Hz of the current mode.
    EXPECT_EQ(window->GetFullscreenDisplayRefreshRate(), 60);
}

}  // namespace
