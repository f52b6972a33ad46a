// The client's window: start-up, modes, sizes and placement.
#include "renderlib/OpenGL/sdlwindowmanager.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "renderlib/OpenGL/eglfunctions.h"
#include "renderlib/OpenGL/sdlvideo.h"
#include "renderlib/OpenGL/windowicon.h"
#include "renderlib/renderer.h"
#include "systemlib/hardwaresurvey.h"
#include "systemlib/logger.h"

namespace {

// The line goes in as an argument of "%s", never as the format itself, so a percent sign in it is
// printed as it stands.
void LogEsLine(const char* line) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", line); }

}  // namespace

// The larger branch also takes a drag that changed both sides or neither. From 1280x720, a drag to
// 1280x900 keeps the height and gives 1600x900; a drag to 1000x900 keeps the width and gives
// 1000x562, the fraction being dropped.
void AspectSnappedSize(int32_t oldWidth, int32_t oldHeight, int32_t& width, int32_t& height) {
    constexpr float kRatio = 1.7777778f;
    if (width == oldWidth && height != oldHeight) {
        // The minimum is applied before the other side is derived, so the ratio holds at the limit
        // too: a height of 200 becomes 360, and the width follows as 640.
        height = std::max(height, 360);
        width = static_cast<int32_t>(static_cast<float>(height) * kRatio);
    } else {
        width = std::max(width, 640);
        height = static_cast<int32_t>(static_cast<float>(width) / kRatio);
    }
}

// A failed video start does not stop construction: it is kept in mVideoStarted and mVideoError,
// and Initialize then returns false with that text. The display list is built only when the video
// runs.
SdlWindowManager::SdlWindowManager(RendererBase* renderer, cEventDispatcher* systemEvents,
                                   std::unique_ptr<DisplaySystem> system)
    : WindowManager(renderer, systemEvents), mSystem(system ? std::move(system) : std::make_unique<DisplaySystem>()) {
    mHasFocus = true;
    mContext.owner = this;
    esRegisterLogCallback(&LogEsLine);
    // Closing the window is a quit request of the game's (event 9), not SDL's own quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    std::string error;
    mVideoStarted = StartSdlVideo(error);
    // Told once, by Initialize: the window that does not open.
    if (!mVideoStarted) {
        // With no display given, StartSdlVideo never asked SDL and its text is already the full
        // explanation; otherwise SDL's error is put behind the display's name.
        const std::string display = GivenXDisplay();
        mVideoError =
            display.empty() ? error : "SDL's video could not start on X display " + display + " (" + error + ")";
    }
    if (mVideoStarted) mDisplays.Build(mSystem->ListDisplays());
    // Published last, once the members above are set, because GetCurrent hands this pointer out
    // without a lock. A window made later replaces an earlier one here.
    sCurrent.store(this);
}

SdlWindowManager::~SdlWindowManager() {
    SdlWindowManager* self = this;
    // Clears the pointer only while it still names this window, so a newer window stays current.
    // The exchange writes the value it found into its first argument when it fails, hence the
    // local copy of this.
    sCurrent.compare_exchange_strong(self, nullptr);
    // No event may reach the SDL window half gone (the base subscribed it to events 0, 1 and 2).
    StopListening();
    Shutdown();
    // Gives back the reference StartSdlVideo took, after the window is gone. A failed start took
    // none, so there is none to return.
    if (mVideoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The flag and the window go under one hold of the lock, so a cursor or clipboard call from
// another thread cannot meet the window while it is being destroyed.
void SdlWindowManager::Shutdown() {
    CriticalSectionLock lock(mSdlLock);
    mReady = false;
    esDestroyWindow(&mContext);
}

bool SdlWindowManager::NoWindow(const std::string& cause) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "ERROR: The window could not open: %s", cause.c_str());
    return false;
}

// The window is created first and changed to its mode afterwards, because SetFullscreen needs an
// existing window. A size that fails is tried once more as 800x600, and a fullscreen mode that
// fails ends in windowed mode; false means that no usable window came out of it.
bool SdlWindowManager::Initialize() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "WindowManager::Initialize");
    mFullscreen = ReadFullscreenSetting();
    // A copy of the choice as it was read: SetFullscreen and SetWindowed change mFullscreen on the
    // way, while the branches below must follow the setting.
    const bool fullscreen = mFullscreen;
    int32_t width = GetGraphicsInt(fullscreen ? "fullscreen_width" : "windowed_width", 1280);
    int32_t height = GetGraphicsInt(fullscreen ? "fullscreen_height" : "windowed_height", 720);
    // Both coordinates are needed; one alone counts as no saved position.
    const bool placed = HasGraphicsSetting("window_x") && HasGraphicsSetting("window_y");
    // A window opens on the display at its saved position, else on the first one.
    if (!fullscreen) {
        // DisplayAt is negative when the saved position lies on no listed display, for instance
        // after a monitor was unplugged; the size is then fitted to display 0.
        const int32_t display =
            placed ? mDisplays.DisplayAt(GetGraphicsInt("window_x", 0), GetGraphicsInt("window_y", 0)) : 0;
        FitToDisplay(display < 0 ? 0 : display, width, height);
    }
    {
        CriticalSectionLock lock(mSdlLock);
        if (!mVideoStarted) return NoWindow(mVideoError);
        if (!mSystem->CreateWindow(mContext, kTitle, width, height, 0)) {
            // No other size opens a window on a display that is not there.
            if (mContext.displayFailed) return NoWindow(mContext.failure);
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "WARNING: Unsupported resolution %ix%i.", width, height);
            if (!mSystem->CreateWindow(mContext, kTitle, 800, 600, 0)) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "WARNING: Unsupported resolution %ix%i.", 800, 600);
                // The one error line of a window that did not open says what failed.
                const std::string& cause = mContext.failure;
                // The separator and the cause are both left empty when the context gives no cause,
                // so the line does not end in a dangling colon.
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
                    "ERROR: Error initializing OpenGl.  Your monitor does not support the specified resolutions or "
                    "your video drivers do not support OpenGL ES 2.0.%s%s",
                    cause.empty() ? "" : "  The window could not open: ", cause.c_str());
                return false;
            }
            // From here on the size is the one that really opened, so the minimum size, the client
            // size and the recorded size agree with the window.
            width = 800;
            height = 600;
        }
        SetWindowIcon(mContext.window);
        mReady = true;
        // Keep-awake: the desktop's screen saver stays off while the game runs.
        SDL_DisableScreenSaver();
        // No smaller than a screen smaller than that let it be.
        SDL_SetWindowMinimumSize(mContext.window, std::min(640, width), std::min(360, height));
        // An interval of 0 lets the swap go ahead without waiting for the display's refresh. EGL
        // applies it to the surface current on the calling thread, so the window has to exist
        // first.
        if (IsNoVSync()) gEGL.SwapInterval(mContext.display, 0);
    }
    if (fullscreen) {
        int32_t display = GetGraphicsInt("display_id", 0);
        const int32_t refresh = GetGraphicsInt("refresh_rate", 60);
        // Comes before the range check, whose fallback to display 0 needs at least one display in
        // the list.
        if (mDisplays.Count() == 0) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "No valid display devices (no monitors available).");
            return false;
        }
        // Valid indexes run from 0 to Count() - 1: a saved 2 with two displays left falls back to
        // 0.
        if (display < 0 || display >= mDisplays.Count()) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "Previously selected display is no longer available. Falling back to primary display device.");
            display = 0;
        }
        // The mode to try is kept apart from width and height, which still hold the window's size
        // for the windowed fallback.
        int32_t fullWidth = width, fullHeight = height, fullRefresh = refresh;
        if (!IsDisplayModeSupported(display, width, height, refresh)) {
            fullWidth = 1280;
            fullHeight = 720;
            fullRefresh = 60;
        }
        if (!SetFullscreen(display, fullWidth, fullHeight, fullRefresh)) {
            // A refused mode still gives a running window. SetWindowed also stores the fullscreen
            // setting as false.
            if (SetWindowed(width, height)) return true;
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed to fallback to 1280x720 windowed mode. Exiting.");
            return false;
        }
        width = fullWidth;
        height = fullHeight;
    } else {
        SetClientSize(width, height);
        // Without a saved position the window stays where it was put at creation.
        if (placed) {
            RestoreWindowPosition();
            EnsureWindowOnScreen();
        }
    }
    // Tests the member, not the local copy, so it follows the mode that was really reached.
    if (mFullscreen) ClipCursor();
    SetWindowSize(width, height);
    mLastWidth = width;
    mLastHeight = height;
    return true;
}

// The display and mode are indexes into the display list and count only for fullscreen; the
// windowed case ignores them and takes the stored windowed size.
bool SdlWindowManager::SetDisplayMode(uint32_t display, uint32_t mode, bool fullscreen) {
    if (!fullscreen)
        return SetWindowed(GetGraphicsInt("windowed_width", 1280), GetGraphicsInt("windowed_height", 720));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SetDisplayMode");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "fullscreen==true");
    int32_t width = 0, height = 0, refresh = 0;
    GetDisplayMode(static_cast<int32_t>(display), static_cast<int32_t>(mode), width, height, refresh);
    // Only the size is stored here; SetFullscreen stores the display and refresh rate itself once
    // the mode is taken.
    SetGraphicsInt("fullscreen_width", width, false);
    SetGraphicsInt("fullscreen_height", height, false);
    return SetFullscreen(static_cast<int32_t>(display), width, height, refresh);
}

// The settings, the flag and the resize event come only after the mode was accepted, so a refusal
// leaves them as they were.
bool SdlWindowManager::SetFullscreen(int32_t display, int32_t width, int32_t height, int32_t refresh) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "WindowManager::SetFullscreen(%d, %d, %d, %d)", display, width, height,
        refresh);
    // HandleEvent may pass -1 when no display lies under the window's corner, so the index is
    // resolved before use, and the resolved one is what gets stored.
    display = mDisplays.Resolve(display);
    const DisplayDevice* device = mDisplays.Get(display);
    {
        CriticalSectionLock lock(mSdlLock);
        if (!device || !mContext.window) return false;
        // The mode applies to the display the window stands on: it moves there first, and back when
        // the mode is refused.
        int32_t oldX = 0, oldY = 0;
        SDL_GetWindowPosition(mContext.window, &oldX, &oldY);
        SDL_SetWindowPosition(mContext.window, device->bounds.x, device->bounds.y);
        if (!mSystem->SetFullscreenMode(mContext.window, DisplayMode{width, height, refresh, 4})) {
            SDL_SetWindowPosition(mContext.window, oldX, oldY);
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed to set %dx%d@%dHz fullscreen on display %d", width,
                height, refresh, display);
            return false;
        }
    }
    SetGraphicsInt("display_id", display, false);
    SetGraphicsInt("refresh_rate", refresh, false);
    SetGraphicsSetting("fullscreen", "true", true);
    // Must precede the resize event: Resize reads this flag, and were it still false, the
    // fullscreen size would be stored as the windowed one.
    mFullscreen = true;
    SetWindowSize(width, height);
    Raise(kWindowEventResized, width, height);
    ClipCursor();
    return true;
}

// Each side is cut on its own, so the shape may change: 1920x1080 on a work area of 1920x1040
// becomes 1920x1040.
void SdlWindowManager::FitToDisplay(int32_t display, int32_t& width, int32_t& height) const {
    const DisplayDevice* device = mDisplays.Get(display);
    // An unknown display or an empty work area leaves the size alone; cutting to an empty area
    // would give a window of no size.
    if (!device || device->workArea.width <= 0 || device->workArea.height <= 0) return;
    const DisplayRect& area = device->workArea;
    if (width <= area.width && height <= area.height) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
        "A window of %dx%d does not fit the %dx%d that display %d offers: it opens at %dx%d", width, height, area.width,
        area.height, display, std::min(width, area.width), std::min(height, area.height));
    width = std::min(width, area.width);
    height = std::min(height, area.height);
}

// The lock covers only the mode switch, as the helpers after it take the lock themselves. A
// refusal returns before the size, position or settings are touched.
bool SdlWindowManager::SetWindowed(int32_t width, int32_t height) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "WindowManager::SetWindowed(%d, %d)", width, height);
    {
        CriticalSectionLock lock(mSdlLock);
        if (!mSystem->SetWindowedMode(mContext.window)) return false;
    }
    FitToDisplay(NearestDisplay(), width, height);
    SetClientSize(width, height);
    // The saved position is applied first and then checked, since the display it belonged to may
    // no longer be there.
    RestoreWindowPosition();
    EnsureWindowOnScreen();
    SetWindowSize(width, height);
    Raise(kWindowEventResized, width, height);
    SetGraphicsSetting("fullscreen", "false", true);
    mFullscreen = false;
    ReleaseCursorClip();
    return true;
}

// In fullscreen only the recorded size changes; the stored windowed size stays as the one to
// return to.
bool SdlWindowManager::Resize(int32_t width, int32_t height) {
    if (!mFullscreen) {
        SetClientSize(width, height);
        SetGraphicsInt("windowed_width", width, false);
        SetGraphicsInt("windowed_height", height, false);
    }
    SetWindowSize(width, height);
    return true;
}

void SdlWindowManager::SetClientSize(int32_t width, int32_t height) {
    CriticalSectionLock lock(mSdlLock);
    if (mContext.window) SDL_SetWindowSize(mContext.window, width, height);
}

// SDL reports the client area, so the frame is added around it. A client area at 100,130 of
// 1280x720 with borders of 30 on top and 2 elsewhere gives 98,100 and 1284x752. Without a window
// the default rectangle comes back.
DisplayRect SdlWindowManager::WindowRect() {
    CriticalSectionLock lock(mSdlLock);
    DisplayRect rect;
    if (!mContext.window) return rect;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(mContext.window, &top, &left, &bottom, &right);
    SDL_GetWindowPosition(mContext.window, &rect.x, &rect.y);
    SDL_GetWindowSize(mContext.window, &rect.width, &rect.height);
    rect.x -= left;
    rect.y -= top;
    rect.width += left + right;
    rect.height += top + bottom;
    return rect;
}

int32_t SdlWindowManager::NearestDisplay() {
    CriticalSectionLock lock(mSdlLock);
    const int index = mContext.window ? SDL_GetWindowDisplayIndex(mContext.window) : -1;
    // SDL's index is checked against the list built at start-up, which may hold fewer displays
    // than SDL now knows. With an empty list the answer is still 0, so callers must test what Get
    // returns for it.
    return index >= 0 && index < mDisplays.Count() ? index : 0;
}

void SdlWindowManager::RestoreWindowPosition() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RestoreWindowPosition");
    int32_t x = 0, y = 0;
    if (HasGraphicsSetting("window_x") && HasGraphicsSetting("window_y")) {
        x = GetGraphicsInt("window_x", 0);
        y = GetGraphicsInt("window_y", 0);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   Saved Client Pos (%d x %d)", x, y);
        // The borders are read for the log line alone; the position handed to SDL below is the
        // unadjusted one.
        int top = 0, left = 0;
        {
            CriticalSectionLock lock(mSdlLock);
            if (mContext.window) SDL_GetWindowBordersSize(mContext.window, &top, &left, nullptr, nullptr);
        }
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   Adjusted Window Pos (%d x %d)", x - left, y - top);
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   No defaults, placing on nearest monitor...");
        // With no display listed, x and y stay 0.
        if (const DisplayDevice* device = mDisplays.Get(NearestDisplay())) {
            x = device->workArea.x;
            y = device->workArea.y;
        }
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   Monitor Work Area (%d x %d)", x, y);
    }
    // SDL places the client area: the saved position is the client's own.
    CriticalSectionLock lock(mSdlLock);
    if (mContext.window) SDL_SetWindowPosition(mContext.window, x, y);
}

void SdlWindowManager::EnsureWindowOnScreen() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "EnsureWindowOnScreen");
    const DisplayRect rect = WindowRect();
    // The centre decides, so a window hanging partly over an edge is left alone. An outer width of
    // 1284 at x 1900 has its centre at 2542, off a lone display 1920 wide, and the window is
    // moved.
    if (mDisplays.DisplayAt(rect.x + rect.width / 2, rect.y + rect.height / 2) >= 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   All good.");
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   It's not...");
    const DisplayDevice* device = mDisplays.Get(NearestDisplay());
    const DisplayRect area = device ? device->workArea : DisplayRect{};
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   Monitor Work Area (%d x %d)", area.x, area.y);
    CriticalSectionLock lock(mSdlLock);
    if (mContext.window) SDL_SetWindowPosition(mContext.window, area.x, area.y);
}

// Tests the corner of the frame, not the centre as EnsureWindowOnScreen does: a window pushed
// slightly past the left edge of the leftmost display gives -1 although most of it is visible.
int32_t SdlWindowManager::GetDisplayUnderWindow() {
    const DisplayRect rect = WindowRect();
    return mDisplays.DisplayAt(rect.x, rect.y);
}

bool SdlWindowManager::IsDisplayModeSupported(int32_t display, int32_t width, int32_t height, int32_t refresh) {
    return mDisplays.Supports(display, width, height, refresh);
}

// Display 0 stands in for an index out of range or a display whose mode cannot be read. A result
// of 0 is also what an unreadable mode gives, so it does not prove that the first mode is active.
// The log counts displays from 1.
int32_t SdlWindowManager::GetCurrentDisplayModeID(int32_t display) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Getting display mode: Querying display %d [of %d]", display + 1,
        mDisplays.Count());
    if (display < 0 || display >= mDisplays.Count()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "\tWarning: display %d not found. Trying again with default",
            display + 1);
        display = 0;
    }
    DisplayMode mode;
    bool read;
    {
        CriticalSectionLock lock(mSdlLock);
        read = mSystem->GetCurrentMode(display, mode);
        if (!read) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "\tFailed getting settings for display %d. Trying again with default",
                display + 1);
            // The index changes along with the query, so that the mode is looked up in the list of
            // the display it was read from.
            display = 0;
            read = mSystem->GetCurrentMode(0, mode);
        }
    }
    if (!read) return 0;
    const DisplayDevice* device = mDisplays.Get(display);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "\t%s: %d, %d, %d", device ? device->name.c_str() : "", mode.width,
        mode.height, mode.refresh);
    return mDisplays.ModeIndex(display, mode.width, mode.height, mode.refresh);
}

// Leaves both fields untouched when the mode cannot be read. The depth is passed in bits: 4 bytes
// per pixel become 32.
void SdlWindowManager::DescribeVideoMode(HardwareGpu& gpu) {
    const int32_t display = NearestDisplay();
    DisplayMode mode;
    {
        CriticalSectionLock lock(mSdlLock);
        if (!mSystem->GetCurrentMode(display, mode)) return;
    }
    gpu.videoModeDescription = VideoModeDescription(mode.width, mode.height, mode.bytesPerPixel * 8);
    // A rate of zero or below is reported as 0; a negative one cast to unsigned would become an
    // enormous number.
    gpu.refreshRate = mode.refresh > 0 ? static_cast<uint64_t>(mode.refresh) : 0;
}

// The result tells whether the event was acted on and succeeded. The event's coordinates lose
// their fractions and serve as a size or a position, depending on the type.
bool SdlWindowManager::HandleEvent(const cEvent& event) {
    const auto first = static_cast<int32_t>(event.mX), second = static_cast<int32_t>(event.mY);
    switch (event.type) {
        case kWindowEventApplyMode: {
            // For this event the down flag carries the wanted mode: true for fullscreen, false for
            // windowed.
            const bool fullscreen = event.mDown;
            const int32_t width = GetGraphicsInt(fullscreen ? "fullscreen_width" : "windowed_width", 1280);
            const int32_t height = GetGraphicsInt(fullscreen ? "fullscreen_height" : "windowed_height", 720);
            const int32_t refresh = GetGraphicsInt("refresh_rate", 60);
            return fullscreen ? SetFullscreen(GetDisplayUnderWindow(), width, height, refresh)
                              : SetWindowed(width, height);
        }
        case kWindowEventResized:
            return Resize(first, second);
        case kWindowEventMoved:
            // Fullscreen moves are not stored: SetFullscreen itself moves the window to the
            // display's corner, which would overwrite the position to restore in windowed mode.
            if (mFullscreen) return false;
            SetGraphicsInt("window_x", first, false);
            SetGraphicsInt("window_y", second, false);
            return true;
        default:
            return false;
    }
}
