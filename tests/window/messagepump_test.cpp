// Render-thread command 5 over the client's window: SDL's events, pushed into its queue, reach the
// game's input manager; typed text reaches the game only while the window is active; the window's
// return to activity clears the devices; SDL's quit becomes the game's shutdown request.
#include <SDL2/SDL.h>

#include <cstring>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "inputlib/windowinputmanager.h"
#include "window_fixture.h"

namespace {

constexpr int32_t kSpace = 37;  // the input of the space key

// The game's text input (game event 2).
class TextLog : public cEventListener {
public:
    bool HandleEvent(const cEvent& event) override {
        texts.push_back(event.mText);
        return true;
    }
    std::vector<std::string> texts;
};

class MessagePumpTest : public windowtest::WindowTest {
protected:
    void SetUp() override {
        Open();
        input = std::make_unique<WindowInputManager>(60.0f, window.get());
        game.SetWindowManager(window.get());
        game.SetInputManager(input.get());
        game.SetEventDispatchers(&gameEvents, &events);
        gameEvents.AddListener(&textLog, 2);
        PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        Pump();
    }
    void TearDown() override {
        game.SetWindowManager(nullptr);
        game.SetInputManager(nullptr);
        game.SetEventDispatchers(nullptr, nullptr);
        input.reset();
        WindowTest::TearDown();
    }
    // Command 5 on this thread; whether the window system asked the program to end.
    bool Pump() {
        RenderThreadArgs args;
        args.command = kRenderCommandMessagePump;
        args.game = &game;
        ExecuteRenderCommand(args);
        return args.quitRequested;
    }
    void PushKey(uint32_t type, SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = SDL_GetWindowID(Sdl());
        event.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    void PushText(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(Sdl());
        std::strncpy(event.text.text, text, sizeof event.text.text - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    bool SpaceHeld() {
        InputFrame frame;
        frame.Clear();
        input->Update(frame);
        return frame.GetDigital(kSpace);
    }

    cGame game;
    cEventDispatcher gameEvents;
    TextLog textLog;
    std::unique_ptr<WindowInputManager> input;
};

TEST_F(MessagePumpTest, KeysReachTheInputManagerAndTextTheGameWhileActive) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    PushText("h\xC3\xA9ro");
    EXPECT_FALSE(Pump());
    EXPECT_TRUE(SpaceHeld());
    EXPECT_EQ(textLog.texts, std::vector<std::string>{"h\xC3\xA9ro"});
    PushKey(SDL_KEYUP, SDL_SCANCODE_SPACE);
    Pump();
    EXPECT_FALSE(SpaceHeld());
}

TEST_F(MessagePumpTest, TextWhileInactiveIsDroppedAndActivationClearsTheDevices) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    Pump();
    EXPECT_TRUE(SpaceHeld());
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    PushText("scout");
    Pump();
    EXPECT_FALSE(window->IsActive());
    EXPECT_TRUE(textLog.texts.empty());
    // The key went up while another window had the keyboard; coming back forgets it.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    PushText("ok");
    Pump();
    EXPECT_FALSE(SpaceHeld());
    EXPECT_EQ(textLog.texts, std::vector<std::string>{"ok"});
}

TEST_F(MessagePumpTest, SdlsQuitIsTheGamesShutdownRequest) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_TRUE(Pump());
    EXPECT_FALSE(Pump());
}

}  // namespace
