#pragma once
// What the window tests share: a client settings document in a temporary storage root, a display
// list of the tests' own under SDL's real window (Xvfb offers one mode), a recorder of the window's
// system events, and the client's window made over them.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/sdlwindowmanager.h"
#include "renderlib/renderer.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"

namespace windowtest {

// The client settings, from a text, as the process's settings set.
class ClientSettings {
public:
    explicit ClientSettings(const std::string& text) {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(mRoot.Path());
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        FileUtil::WriteWholeFile(IniFileSet::ClientPath(), text.data(), text.size());
        mInis.GetRegistry().Load(IniFileSet::kClient, IniFileSet::ClientPath().c_str());
        SetIniFileSet(&mInis);
    }
    ~ClientSettings() {
        SetIniFileSet(nullptr);
        PersistentStorage::ResetState();
    }
    // The value in memory ("" when absent).
    std::string Value(const char* key) { return mInis.GetClientIni()->GetValue("GRAPHICS", key, ""); }
    // The value in the file on disk ("" when absent).
    std::string Saved(const char* key) {
        IniFile saved;
        saved.Load(IniFileSet::ClientPath());
        return saved.GetValue("GRAPHICS", key, "");
    }

private:
    testsupport::TempDir mRoot;
    IniFileSet mInis;
};

// One display of four modes at 32 bits (1280 x 720 at 75, 60 and 60 again, 1920 x 1080 at 60) and
// one at 16 bits, over SDL's real window. Mode switches are recorded, not made (Xvfb has one
// mode), and refused when asked; the first window creations fail when asked.
class FakeDisplays : public DisplaySystem {
public:
    FakeDisplays() {
        DisplayDevice device;
        device.name = "Test Display";
        device.bounds = {0, 0, 1920, 1080};
        device.workArea = {0, 0, 1920, 1050};
        device.modes = {{1920, 1080, 60, 4}, {1280, 720, 75, 4}, {1280, 720, 60, 4}, {1280, 720, 60, 4},
                        {1024, 768, 60, 2}};
        displays.push_back(device);
    }
    std::vector<DisplayDevice> ListDisplays() override { return displays; }
    bool GetCurrentMode(int32_t display, DisplayMode& mode) override {
        if (display >= static_cast<int32_t>(displays.size()) || display == unreadableDisplay) return false;
        mode = current;
        return true;
    }
    bool CreateWindow(NativeWindowContext& context, const char* title, int32_t width, int32_t height,
                      uint32_t flags) override {
        created.push_back({width, height, 0, 0});
        if (failCreates > 0) {
            --failCreates;
            context.failure = displayFailure;
            context.displayFailed = !displayFailure.empty();
            return false;
        }
        return DisplaySystem::CreateWindow(context, title, width, height, flags);
    }
    bool SetFullscreenMode(SDL_Window* window, const DisplayMode& mode) override {
        fullscreenModes.push_back(mode);
        return !refuseFullscreen;
    }
    bool SetWindowedMode(SDL_Window* window) override {
        ++windowedSwitches;
        return true;
    }

    std::vector<DisplayDevice> displays;
    DisplayMode current{1920, 1080, 60, 4};
    int32_t unreadableDisplay = -1;
    int failCreates = 0;
    std::string displayFailure;  // a failed create fails on the display itself, with this cause
    bool refuseFullscreen = false;
    std::vector<DisplayMode> created;
    std::vector<DisplayMode> fullscreenModes;
    int windowedSwitches = 0;
};

// The window's system events as they were raised: id and the two ints.
class EventLog : public cEventListener {
public:
    struct Entry {
        int32_t id, first, second;
        bool operator==(const Entry& other) const {
            return id == other.id && first == other.first && second == other.second;
        }
    };
    explicit EventLog(cEventDispatcher& events) {
        for (WindowEvent id : {kWindowEventResized, kWindowEventMoved, kWindowEventQuitRequest, kWindowEventFocusLost,
                               kWindowEventFocusGained})
            events.AddListener(this, id);
    }
    bool HandleEvent(const cEvent& event) override {
        entries.push_back({event.type, static_cast<int32_t>(event.mX), static_cast<int32_t>(event.mY)});
        return false;
    }
    std::vector<Entry> entries;
};

class WindowTest : public ::testing::Test {
protected:
    // The client window over the fake displays, made and (unless told not to) initialised.
    void Open(const std::string& settingsText = "", bool initialise = true) {
        window.reset();
        settings.reset();  // first: it takes the process's settings with it
        settings = std::make_unique<ClientSettings>(settingsText);
        auto fake = std::make_unique<FakeDisplays>();
        displays = fake.get();
        if (arrange) arrange(*displays);
        window = std::make_unique<SdlWindowManager>(&renderer, &events, std::move(fake));
        if (initialise) {
            ASSERT_TRUE(window->Initialize()) << ::testing::PrintToString(log.Texts());
        }
    }
    void TearDown() override {
        if (window) window->Shutdown();
        window.reset();
        settings.reset();
    }
    SDL_Window* Sdl() const { return window->GetContext().window; }
    // Pushes a window event of the window into SDL's queue.
    void PushWindowEvent(uint8_t kind, int32_t first = 0, int32_t second = 0) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(Sdl());
        event.window.event = kind;
        event.window.data1 = first;
        event.window.data2 = second;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    // Every message the window hands out now.
    std::vector<WindowMessage> Pump() {
        std::vector<WindowMessage> messages;
        WindowMessage message;
        while (window->PeekMessage(message)) messages.push_back(message);
        return messages;
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    cEventDispatcher events;
    EventLog eventLog{events};
    Renderer renderer{std::make_unique<GLES2RenderDevice>()};
    std::unique_ptr<ClientSettings> settings;
    std::function<void(FakeDisplays&)> arrange;
    FakeDisplays* displays = nullptr;
    std::unique_ptr<SdlWindowManager> window;
};

}  // namespace windowtest
