#pragma once
// The game's window as the rest of the engine reads it: the size of its client area, whether it
// has the focus, the cursor and the clipboard, the displays for the options screen, and the pump
// of its messages (platform/windowmessage.h). The simulation reads it as its window service
// (simlib/windowservice.h), input as its game window (platform/gamewindow.h).
//
// This base class is the window of a process without a display (the dedicated server's, and a
// headless client's): it takes its size from the [GRAPHICS] settings and from resize events, keeps
// the focus, has no messages, presents nothing and lists no display. The client's window over SDL2
// and EGL (renderlib/OpenGL/sdlwindowmanager.h) derives from it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gamewindow.h"
#include "platform/windowmessage.h"
#include "simlib/windowservice.h"
#include "systemlib/mutex.h"
#include "util/event.h"

class RendererBase;
struct HardwareGpu;

// The window's system events, on the game's system dispatcher (mX and mY carry the two ints).
enum WindowEvent : int32_t {
    kWindowEventApplyMode = 0,  // mDown: fullscreen; the saved size of that mode is applied
    kWindowEventResized = 1,    // width, height
    kWindowEventMoved = 2,      // client x, y
    kWindowEventQuitRequest = 9,
    kWindowEventFocusLost = 10,
    kWindowEventFocusGained = 11,
};
cEvent MakeWindowEvent(WindowEvent type, int32_t first = 0, int32_t second = 0);

class WindowManager : public WindowService, public GameWindow, public cEventListener {
public:
    // renderer: whose window size the window keeps (may be null); systemEvents: where the window
    // raises its events and hears events 0, 1 and 2 (may be null).
    explicit WindowManager(RendererBase* renderer = nullptr, cEventDispatcher* systemEvents = nullptr);
    ~WindowManager() override;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Creates the window and its graphics surface; false when that failed. Without a display it
    // takes the focus and, on the dedicated server, sizes the renderer from the settings:
    // "fullscreen" picks the fullscreen or the windowed width and height (1280 x 720 when absent
    // or below 1). Always true there.
    virtual bool Initialize();
    // Render-thread command 1: the display's mode by index, or the saved windowed size. Without a
    // display nothing changes (false).
    virtual bool SetDisplayMode(uint32_t display, uint32_t mode, bool fullscreen);
    // Presents the frame just drawn.
    virtual void Swap() {}
    // Takes the next waiting message; false when none is left. Window events are handled by the
    // window before their message comes out.
    virtual bool PeekMessage(WindowMessage& message) { return false; }
    // Whether the window takes keyboard input now.
    virtual bool IsActive() const { return mHasFocus.load(std::memory_order_relaxed); }
    // Lets go of the window and its graphics context, on the thread that drew with it.
    virtual void Shutdown() {}
    // Without a display only a resize (event 1) counts: a size below 1 on either side is refused
    // and the last one kept. Always false (the event goes on to every listener).
    bool HandleEvent(const cEvent& event) override;

    // The input scripts' cursor and the window's typed-text state; any thread.
    void SetCursorVisible(bool visible) override { mCursorVisible.store(visible, std::memory_order_relaxed); }
    bool IsCursorVisible() const { return mCursorVisible.load(std::memory_order_relaxed); }
    virtual void SetTextInputActive(bool active) {}

    // The displays and their modes, for the graphics options: none here (no refresh rate either).
    virtual int32_t GetNumDisplays() { return -1; }
    virtual std::string GetDisplayName(int32_t display) { return std::string(); }
    virtual int32_t GetNumDisplayModes(int32_t display) { return -1; }
    virtual void GetDisplayMode(int32_t display, int32_t index, int32_t& width, int32_t& height, int32_t& refresh) {
        width = height = refresh = -1;
    }
    virtual int32_t GetNumRefreshRates(int32_t display, int32_t width, int32_t height) { return 0; }
    virtual int32_t GetRefreshRate(int32_t display, int32_t width, int32_t height, int32_t index) { return 0; }
    virtual int32_t GetCurrentDisplayModeID(int32_t display) { return 0; }
    // The current mode of the window's display for the hardware survey (description and refresh
    // rate); without a display nothing is added.
    virtual void DescribeVideoMode(HardwareGpu& gpu) {}
    // [GRAPHICS] "display_id" (0) and "refresh_rate" (60).
    int32_t GetFullscreenDisplayID() const;
    int32_t GetFullscreenDisplayRefreshRate() const;
    bool IsFullscreen() const { return mFullscreen.load(std::memory_order_relaxed); }

    // The window service and the game window; any thread.
    uint32_t GetClientWidth() const override { return mClientWidth.load(std::memory_order_relaxed); }
    uint32_t GetClientHeight() const override { return mClientHeight.load(std::memory_order_relaxed); }
    bool HasFocus() const override { return mHasFocus.load(std::memory_order_relaxed); }
    bool HasKeyboardFocus() const override { return HasFocus(); }
    void SetMouseCapture(bool captured) override {}

    // The message pump's memory of the active flag after the message before (clear at first).
    bool WasActiveAtLastMessage() const { return mActiveAtLastMessage; }
    void SetActiveAtLastMessage(bool active) { mActiveAtLastMessage = active; }

    // --- The [GRAPHICS] settings: the client's client.ini, the dedicated server's cluster.ini ---
    // The settings documents belong to the thread that runs the game's update: the scripts and
    // the network read, write and save them there without a lock. The window works on the render
    // thread, so what it writes waits here until the update takes it over, and its own reads see
    // what waits first. It reads the documents themselves only while the update is held (start-up,
    // and the commands the update posts and waits for).
    std::string GetGraphicsSetting(const char* key, const char* fallback) const;
    int32_t GetGraphicsInt(const char* key, int32_t fallback) const;
    bool HasGraphicsSetting(const char* key) const;
    // "fullscreen": true when the value starts with "true" (letter case counts).
    bool ReadFullscreenSetting() const;
    // saveNow: the whole settings set goes to disk when the update takes the write over.
    void SetGraphicsSetting(const char* key, const std::string& value, bool saveNow);
    void SetGraphicsInt(const char* key, int32_t value, bool saveNow);
    // On the settings' own thread (the game's update, and the game's end): what the window wrote
    // goes into the settings, in the order written, and the set is saved when a write asked for it.
    void ApplySettings();

    std::atomic<uint32_t> mClientWidth{0};
    std::atomic<uint32_t> mClientHeight{0};
    std::atomic<bool> mHasFocus{false};

protected:
    // The renderer's window size and the client size together.
    void SetWindowSize(int32_t width, int32_t height);
    void Raise(WindowEvent type, int32_t first = 0, int32_t second = 0);

    // Guards the buffer swap.
    Mutex mSwapLock;
    RendererBase* mRenderer;
    cEventDispatcher* mSystemEvents;
    std::atomic<bool> mCursorVisible{true};
    std::atomic<bool> mFullscreen{false};

private:
    // A value the window wrote that the settings do not hold yet; null when none.
    const std::string* FindPendingSetting(const char* key) const;

    bool mActiveAtLastMessage = false;
    mutable std::mutex mPendingLock;
    std::vector<std::pair<std::string, std::string>> mPendingSettings;
    bool mPendingSave = false;
};

// "-novsync": the window is created without vertical sync.
bool IsNoVSync();
void SetNoVSync(bool on);
