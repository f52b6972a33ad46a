// The whole client on the threaded renderer while its window is resized and switched between full
// screen and windowed, and a script writes and saves the settings every frame: the window's
// switches and the game's targets stay the render thread's, the settings the update thread's, and
// the resize reaches the scripts on the update thread. Under TSan this is the check that nothing
// of it is shared unguarded.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "client_run.h"
#include "support/quiet_globals.h"

namespace screens {
namespace {

constexpr char kSwitchingScript[] = R"(
local frame, options, told = 0, nil, false
function Start()
    options = RurIze:CreateEntity():AddGraphicsOptions()
    -- Kept at the window's right edge: re-placed on each resize.
    RurIze:CreateEntity():AddUITransform():SetHAnchor(2)
end
function PushEntityEvent(guid, event, data)
    if event == "windowresize" and not told then
        told = true
        print("the scripts heard the window's resize")
    end
end
function WallUpdate(dt)
    frame = frame + 1
    RurIze:SetSetting("GRAPHICS", "frames_seen", tostring(frame))
    if frame % 12 == 0 then options:ToggleFullScreen() end
    if frame % 12 == 6 then print("full screen: " .. tostring(options:IsFullScreen())) end
end
)";

class ThreadedWindow : public ClientRun {};

TEST_F(ThreadedWindow, ResizesAndFullScreenSwitchesWhileAScriptSavesTheSettings) {
    WriteClientSettings(true);
    WriteData("scripts/main.lua", std::string(testsupport::kQuietGlobals) + kSwitchingScript);
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int frame = 0; frame < 120; ++frame) {
        // Resizes as the window system reports them: a size change, and the end of a user's drag.
        if (frame % 5 == 0) {
            SDL_Event event{};
            event.type = SDL_WINDOWEVENT;
            event.window.event = frame % 10 == 0 ? SDL_WINDOWEVENT_SIZE_CHANGED : SDL_WINDOWEVENT_RESIZED;
            event.window.data1 = frame % 20 == 0 ? 800 : 960;
            event.window.data2 = frame % 20 == 0 ? 450 : 540;
            Push(event);
        }
        ASSERT_TRUE(app.MessagePump(kStep)) << frame;
    }
    ASSERT_FALSE(IsLuaErrorReported());

    // Read while the next update may run: each line and each saved file is whole.
    const std::string log = testsupport::ReadFile(root.Sub("storage/Gloamreach/client_log.txt"));
    EXPECT_NE(log.find("the scripts heard the window's resize"), std::string::npos);
    EXPECT_NE(log.find("WindowManager::SetFullscreen("), std::string::npos);
    EXPECT_NE(log.find("WindowManager::SetWindowed("), std::string::npos);
    // A script's write and the window's own, saved by the script's save.
    const std::string settings =
        testsupport::ReadFile(root.Sub(std::string("storage/") + GetConfigFolderName() + "/client.ini"));
    EXPECT_NE(settings.find("frames_seen = "), std::string::npos) << settings;
    EXPECT_NE(settings.find("windowed_width = "), std::string::npos) << settings;
}

}  // namespace
}  // namespace screens
