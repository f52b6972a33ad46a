#pragma once
// The client's window: one SDL2 window on X11 with its OpenGL ES 2 context (eswindow.h). It places
// and sizes the window, switches between windowed and fullscreen modes, keeps the [GRAPHICS]
// settings in step with what the user chose, lists the displays and their modes for the options
// screen, turns SDL's window events into the game's system events (kWindowEvent*), pumps input as
// window messages, swaps the back buffer, and offers the system cursor and the clipboard.
//
// Threads: everything runs on the render thread (render commands 0, 1 and 5, the swap) except the
// input scripts' cursor, clipboard and text-input calls; every SDL call holds the SDL lock, so those
// never meet the pump inside SDL. The size and focus flags may be read from any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/sdl/sdlevents.h"
#include "renderlib/OpenGL/displaylist.h"
#include "renderlib/OpenGL/displaysystem.h"
#include "renderlib/OpenGL/eswindow.h"
#include "renderlib/windowmanager.h"
#include "systemlib/criticalsection.h"

union SDL_Event;

// The client size a user's resize ends at: 16:9, at least 640 x 360. A drag that changed only the
// height (top or bottom edge) keeps the height; any other keeps the width.
void AspectSnappedSize(int32_t oldWidth, int32_t oldHeight, int32_t& width, int32_t& height);

class SdlWindowManager : public WindowManager {
public:
    static constexpr const char* kTitle = "Gloamreach";

    // Starts SDL's video, subscribes to window events 0, 1 and 2 and lists the displays. system:
    // the platform's displays and windows (SDL's when null).
    SdlWindowManager(RendererBase* renderer, cEventDispatcher* systemEvents,
                     std::unique_ptr<DisplaySystem> system = nullptr);
    // Lets go of the window (when Shutdown did not), then of SDL's video.
    ~SdlWindowManager() override;

    bool Initialize() override;
    bool SetDisplayMode(uint32_t display, uint32_t mode, bool fullscreen) override;
    bool SetFullscreen(int32_t display, int32_t width, int32_t height, int32_t refresh);
    bool SetWindowed(int32_t width, int32_t height);
    bool Resize(int32_t width, int32_t height);
    void SetClientSize(int32_t width, int32_t height);
    void RestoreWindowPosition();
    void EnsureWindowOnScreen();
    // The first display whose desktop area holds the window's top-left corner; -1 when none.
    int32_t GetDisplayUnderWindow();
    bool IsDisplayModeSupported(int32_t display, int32_t width, int32_t height, int32_t refresh);
    void Swap() override;
    bool PeekMessage(WindowMessage& message) override;
    void Shutdown() override;
    bool HandleEvent(const cEvent& event) override;

    void SetCursorVisible(bool visible) override;
    void SetOSCursorPos(int32_t x, int32_t y) override;
    void GetOSCursorPos(int32_t& x, int32_t& y) override;
    void SetTextInputActive(bool active) override;
    // The clipboard's text without zero-width spaces (U+200B), at most 511 bytes cut between
    // characters; empty when there is none.
    std::string GetClipboardText() override;
    void SetMouseCapture(bool captured) override;

    int32_t GetNumDisplays() override { return mDisplays.Count(); }
    std::string GetDisplayName(int32_t display) override { return mDisplays.Name(display); }
    int32_t GetNumDisplayModes(int32_t display) override { return mDisplays.NumModes(display); }
    void GetDisplayMode(int32_t display, int32_t index, int32_t& width, int32_t& height, int32_t& refresh) override {
        mDisplays.Mode(display, index, width, height, refresh);
    }
    int32_t GetNumRefreshRates(int32_t display, int32_t width, int32_t height) override {
        return mDisplays.NumRefreshRates(display, width, height);
    }
    int32_t GetRefreshRate(int32_t display, int32_t width, int32_t height, int32_t index) override {
        return mDisplays.RefreshRate(display, width, height, index);
    }
    int32_t GetCurrentDisplayModeID(int32_t display) override;
    void DescribeVideoMode(HardwareGpu& gpu) override;

    // Whether the window was asked to close: seen by its pump, or waiting in SDL's queue (looked at
    // there without being taken, so that the pump still hands it out). On the window's thread.
    bool IsCloseRequested();
    // The window made last that is still there; null for none.
    static SdlWindowManager* GetCurrent() { return sCurrent.load(); }

    const NativeWindowContext& GetContext() const { return mContext; }
    const DisplayList& GetDisplays() const { return mDisplays; }

private:
    // Logs why the window did not open, where no window size has anything to do with it; false.
    bool NoWindow(const std::string& cause);
    // A client size that fits the display's usable area (without the desktop's panels): the size
    // asked for where it fits, else cut to the area on each side that is too long (logged).
    void FitToDisplay(int32_t display, int32_t& width, int32_t& height) const;
    // The window procedure's part: SDL's window events of this window.
    void HandleWindowEvent(const SDL_Event& event);
    void ReleaseCursorClip();
    void ClipCursor();
    // The window's outer rectangle (client area and frame) in desktop coordinates.
    DisplayRect WindowRect();
    // The display the window stands on, by SDL; 0 when it cannot say.
    int32_t NearestDisplay();

    std::unique_ptr<DisplaySystem> mSystem;
    NativeWindowContext mContext;
    DisplayList mDisplays;
    SdlEventTranslator mTranslator;
    std::deque<WindowMessage> mMessages;
    // Every SDL call: the pump on the render thread, the scripts' cursor and clipboard elsewhere.
    mutable CriticalSection mSdlLock;
    bool mVideoStarted = false;
    std::string mVideoError;  // why it did not start, as the window's failure line says it
    // A text-input switch not yet told to input: 1 on, 0 off, -1 none (under the SDL lock).
    int mTextInputChange = -1;
    bool mReady = false;  // from here on a close request becomes event 9
    bool mCloseRequested = false;
    static inline std::atomic<SdlWindowManager*> sCurrent{nullptr};
    int32_t mLastWidth = 0;
    int32_t mLastHeight = 0;
};
