#pragma once
// The whole client in the test's process: the application started as the program starts it, on
// a data folder the test writes (or the sample's), with SDL's window and the OpenGL ES 2 device on
// the X server of the test process's own (support/own_xserver.sh). Frames are stepped with a fixed
// time step on the inline renderer, so that nothing but the frame count decides what a frame
// shows; a shot is read from the back buffer just before the frame's swap.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/application.h"
#include "gloamreach/programvariants.h"
#include "renderlib/OpenGL/clientgraphics.h"
#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/OpenGL/sdlwindowmanager.h"
#include "renderlib/moviedecoder.h"
#include "simlib/commandlineoptions.h"
#include "simlib/luahost.h"
#include "support/screenshot.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"
#include "theoraplay/theoraplay.h"
#include "../gloamreach/program_variants_scope.h"

namespace screens {

// The window of the client program that reads its back buffer before a swap when asked to.
class CapturingWindow : public SdlWindowManager {
public:
    CapturingWindow(RendererBase* renderer, cEventDispatcher* systemEvents)
        : SdlWindowManager(renderer, systemEvents) {
        sWindow = this;
    }
    ~CapturingWindow() override { sWindow = nullptr; }
    static inline CapturingWindow* sWindow = nullptr;
    static inline bool sCapture = false;
    static inline testsupport::Image sShot;

    void Swap() override {
        if (sCapture) {
            sCapture = false;
            Read(GetContext().width, GetContext().height);
        }
        SdlWindowManager::Swap();
    }
    static WindowManager* Make(RendererBase* renderer, cEventDispatcher* systemEvents) {
        return new CapturingWindow(renderer, systemEvents);
    }

private:
    static void Read(int width, int height) {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        gGL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gGL.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        sShot.width = width;
        sShot.height = height;
        sShot.rgb.resize(static_cast<size_t>(width) * height * 3);
        // GL's rows run bottom up.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    sShot.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
                        rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4 + c];
    }
};

class ClientRun : public ::testing::Test {
protected:
    // The window's least size.
    static constexpr int kWidth = 640, kHeight = 360;
    static constexpr float kStep = 1.0f / 30.0f;

    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        mOldCwd = cwd;
        // llvmpipe rasterises on the calling thread: the same pixels, and under the sanitizers
        // (TSan above all) faster than with its worker threads. Read when the display opens; a value
        // in the environment holds.
        ::setenv("LP_NUM_THREADS", "0", 0);
        ASSERT_TRUE(IsClientVideoAvailable()) << "no X server (the test runs under support/own_xserver.sh)";
        // As the client program's main sets them.
        SetClientRenderThreadQuery(&IsRenderThread);
        InstallMovieDecoder(&TheoraMovieDecoder());
        WriteClientSettings(false);
    }
    // Windowed at the shot's size, textures loaded at once; drawn on this thread unless threaded
    // (a render thread and the simulation's update thread, as the program runs by default).
    void WriteClientSettings(bool threaded) const {
        root.Write(std::string("storage/") + GetConfigFolderName() + "/client.ini",
                   "[GRAPHICS]\nfullscreen = false\nwindowed_width = " + std::to_string(kWidth) +
                       "\nwindowed_height = " + std::to_string(kHeight) + "\n[MISC]\nuse_threaded_renderer = " +
                       (threaded ? "true" : "false") + "\ntexture_streaming = false\n");
    }
    void TearDown() override {
        if (mStarted) app.Shutdown();
        InstallMovieDecoder(nullptr);
        SetClientRenderThreadQuery(nullptr);
        ASSERT_EQ(::chdir(mOldCwd.c_str()), 0);
        PersistentStorage::ResetState();
        ResetLuaError();
    }

    // The sample's whole data folder, copied: the client writes into its data folder.
    void CopySampleData() const {
        std::filesystem::copy(std::string(GLR_TEST_DATA_DIR) + "/../../data", root.Sub("data"),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    void CopySampleShaders() const {
        std::filesystem::create_directories(root.Sub("data/shaders"));
        std::filesystem::copy(std::string(GLR_TEST_DATA_DIR) + "/../../data/shaders", root.Sub("data/shaders"),
                              std::filesystem::copy_options::recursive);
    }
    void WriteData(const std::string& relative, const std::string& content) const {
        root.Write("data/" + relative, content);
    }
    template <typename Bytes>
    void WriteData(const std::string& relative, const Bytes& bytes) const {
        root.Write("data/" + relative, std::string(bytes.begin(), bytes.end()));
    }

    void Start() {
        // Without waiting for the display's refresh at each swap: the pictures do not depend on it.
        std::vector<std::string> arguments = {"gloamreach_steam_x64", "-novsync", "-persistent_storage_root",
                                              root.Sub("storage")};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        app.SetDataFolder(root.Sub("data"));
        mStarted = true;
        ASSERT_EQ(app.Initialize(static_cast<int>(arguments.size()), argv.data()), Application::kSuccess);
        ASSERT_EQ(CapturingWindow::sWindow->GetContext().width, kWidth) << "the settings' window size";
        ASSERT_EQ(CapturingWindow::sWindow->GetContext().height, kHeight);
    }
    // Frames of the fixed step; false when the game asked to quit on the way or a script failed.
    bool Frames(int count) {
        for (int i = 0; i < count; ++i)
            if (!app.MessagePump(kStep)) return false;
        return !IsLuaErrorReported();
    }
    // An event of the client's window into SDL's queue, read by the next frame's message pump.
    static void Push(SDL_Event event) {
        ASSERT_NE(CapturingWindow::sWindow, nullptr);
        const uint32_t id = SDL_GetWindowID(CapturingWindow::sWindow->GetContext().window);
        if (event.type == SDL_WINDOWEVENT) event.window.windowID = id;
        if (event.type == SDL_TEXTINPUT) event.text.windowID = id;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    // The next frame as it reaches the screen.
    testsupport::Image Shot() {
        CapturingWindow::sShot = {};
        CapturingWindow::sCapture = true;
        app.MessagePump(kStep);
        CapturingWindow::sCapture = false;
        return CapturingWindow::sShot;
    }

    testsupport::ProgramVariantsScope variants{&CapturingWindow::Make, &MakeClientDevice};
    testsupport::TempDir root;
    Application app;

private:
    std::string mOldCwd;
    bool mStarted = false;
};

}  // namespace screens
