// SDL's input events as window messages, and what the input manager makes of them.
#include "platform/sdl/sdlevents.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input_fixtures.h"
#include "inputlib/keycodes.h"
#include "inputlib/windowinputmanager.h"
#include "platform/gamewindow.h"

namespace {

using namespace inputtest;

// SDL events as the window manager's pump hands them over: translated, then given to the input
// manager as its window hook gets them.
class SdlEventsTest : public ::testing::Test {
protected:
    // Drops anything recorded while the fixture was built, so a test counts only its own events.
    void SetUp() override { events.Take(); }

    // `messages` keeps growing until a test clears it, so only the entries added by this call go
    // to the manager. Starting from 0 would deliver the older messages again.
    void Pump(const SDL_Event& event) {
        const size_t before = messages.size();
        translator.Translate(event, messages);
        for (size_t i = before; i < messages.size(); ++i) manager.HandleWindowMessage(messages[i]);
    }
    // Only the scancode names the key; the keysym's `sym` stays zero, so the expected virtual keys
    // must come from the scancode.
    void PushKey(uint32_t type, SDL_Scancode scancode, bool repeat = false) {
        SDL_Event event{};
        event.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.scancode = scancode;
        Pump(event);
    }
    // `state` is SDL's mask of the buttons held during the motion, not a press or release.
    void PushMotion(int32_t x, int32_t y, uint32_t state = 0) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        event.motion.state = state;
        Pump(event);
    }
    void PushButton(uint32_t type, uint8_t button, int32_t x, int32_t y) {
        SDL_Event event{};
        event.type = type;
        event.button.button = button;
        event.button.x = x;
        event.button.y = y;
        Pump(event);
    }
    // Fills both the whole and the precise count, as SDL does. The cast cuts towards zero, so 0.5
    // would give y = 0 with preciseY = 0.5.
    void PushWheel(float notches) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = static_cast<int32_t>(notches);
        event.wheel.preciseY = notches;
        Pump(event);
    }
    InputFrame Sample() {
        InputFrame frame;
        frame.Clear();
        manager.Update(frame);
        return frame;
    }

    // The manager uses the window and the recorder uses the manager, so they are declared in that
    // order and destroyed in reverse.
    NullWindow window{320, 240};
    WindowInputManager manager{60.0f, &window};
    EventRecorder events{manager};
    SdlEventTranslator translator;
    std::deque<WindowMessage> messages;
};

// One key at three stages: SDL's scancode, the virtual key in the window message, and the key code
// in the posted event.
struct KeyRow {
    SDL_Scancode scancode;
    uint32_t virtualKey;
    int32_t keyCode;
};

// Virtual keys and key codes are separate numberings, and the second can merge what the first
// keeps apart: Clear is virtual key 12 and keypad 5 is 101, yet both post key code 261.
std::vector<KeyRow> KeyTable() {
    std::vector<KeyRow> rows = {
        {SDL_SCANCODE_BACKSPACE, 8, 8},        {SDL_SCANCODE_TAB, 9, 9},
        {SDL_SCANCODE_RETURN, 13, 13},         {SDL_SCANCODE_PAUSE, 19, 19},
        {SDL_SCANCODE_ESCAPE, 27, 27},         {SDL_SCANCODE_SPACE, 32, 32},
        {SDL_SCANCODE_CLEAR, 12, 261},         {SDL_SCANCODE_KP_5, 101, 261},
        {SDL_SCANCODE_KP_0, 96, 256},          {SDL_SCANCODE_KP_1, 97, 257},
        {SDL_SCANCODE_KP_2, 98, 258},          {SDL_SCANCODE_KP_3, 99, 259},
        {SDL_SCANCODE_KP_4, 100, 260},         {SDL_SCANCODE_KP_6, 102, 262},
        {SDL_SCANCODE_KP_7, 103, 263},         {SDL_SCANCODE_KP_8, 104, 264},
        {SDL_SCANCODE_KP_9, 105, 265},         {SDL_SCANCODE_KP_MULTIPLY, 106, 268},
        {SDL_SCANCODE_KP_PLUS, 107, 270},      {SDL_SCANCODE_KP_COMMA, 108, 271},
        {SDL_SCANCODE_KP_MINUS, 109, 269},     {SDL_SCANCODE_KP_PERIOD, 110, 266},
        {SDL_SCANCODE_KP_DIVIDE, 111, 267},    {SDL_SCANCODE_CAPSLOCK, 20, 301},
        {SDL_SCANCODE_NUMLOCKCLEAR, 144, 300}, {SDL_SCANCODE_SCROLLLOCK, 145, 302},
        {SDL_SCANCODE_PAGEUP, 33, 280},        {SDL_SCANCODE_PAGEDOWN, 34, 281},
        {SDL_SCANCODE_END, 35, 279},           {SDL_SCANCODE_HOME, 36, 278},
        {SDL_SCANCODE_LEFT, 37, 276},          {SDL_SCANCODE_UP, 38, 273},
        {SDL_SCANCODE_RIGHT, 39, 275},         {SDL_SCANCODE_DOWN, 40, 274},
        {SDL_SCANCODE_PRINTSCREEN, 44, 316},   {SDL_SCANCODE_INSERT, 45, 277},
        {SDL_SCANCODE_DELETE, 46, 127},        {SDL_SCANCODE_LGUI, 91, 311},
        {SDL_SCANCODE_RGUI, 92, 312},          {SDL_SCANCODE_APPLICATION, 93, 319},
        {SDL_SCANCODE_LSHIFT, 160, 304},       {SDL_SCANCODE_RSHIFT, 161, 303},
        {SDL_SCANCODE_LCTRL, 162, 306},        {SDL_SCANCODE_RCTRL, 163, 305},
        {SDL_SCANCODE_LALT, 164, 308},         {SDL_SCANCODE_RALT, 165, 307},
        {SDL_SCANCODE_SEMICOLON, 186, 59},     {SDL_SCANCODE_EQUALS, 187, 61},
        {SDL_SCANCODE_COMMA, 188, 44},         {SDL_SCANCODE_MINUS, 189, 45},
        {SDL_SCANCODE_PERIOD, 190, 46},        {SDL_SCANCODE_SLASH, 191, 47},
        {SDL_SCANCODE_GRAVE, 192, 96},         {SDL_SCANCODE_LEFTBRACKET, 219, 91},
        {SDL_SCANCODE_BACKSLASH, 220, 92},     {SDL_SCANCODE_RIGHTBRACKET, 221, 93},
        {SDL_SCANCODE_APOSTROPHE, 222, 39},
    };
    // SDL orders the digit row 1 to 9 and then 0, so 0 needs its own branch. For 3 the scancode is
    // SDL_SCANCODE_1 + 2, and both other columns are the character '3', 51.
    for (int digit = 0; digit <= 9; ++digit)
        rows.push_back({digit == 0 ? SDL_SCANCODE_0 : static_cast<SDL_Scancode>(SDL_SCANCODE_1 + digit - 1),
                        static_cast<uint32_t>('0' + digit), '0' + digit});
    // The virtual key is the uppercase letter and the key code the lowercase one: A gives 65 and
    // 97.
    for (int letter = 0; letter < 26; ++letter)
        rows.push_back(
            {static_cast<SDL_Scancode>(SDL_SCANCODE_A + letter), static_cast<uint32_t>('A' + letter), 'a' + letter});
    // SDL's scancodes for F1 to F12 are consecutive, but F13 begins another run, so the offset
    // restarts there. The other two columns run straight on: key 12 is F13, virtual key 124, key
    // code 294.
    for (int key = 0; key < 15; ++key) {
        const SDL_Scancode scancode = key < 12 ? static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + key)
                                               : static_cast<SDL_Scancode>(SDL_SCANCODE_F13 + key - 12);
        rows.push_back({scancode, static_cast<uint32_t>(112 + key), 282 + key});
    }
    return rows;
}

// Sends each key down and up through the whole chain, checking the message in the middle and the
// event at the end, so a failure shows which of the two steps went wrong.
TEST_F(SdlEventsTest, EveryKeyReachesItsVirtualKeyAndKeyCode) {
    const std::vector<KeyRow> rows = KeyTable();
    for (const KeyRow& row : rows) {
        PushKey(SDL_KEYDOWN, row.scancode);
        PushKey(SDL_KEYUP, row.scancode);
        ASSERT_EQ(messages.size(), 2u) << SDL_GetScancodeName(row.scancode);
        EXPECT_EQ(messages[0].kind, WindowMessage::KeyDown);
        EXPECT_EQ(messages[0].virtualKey, row.virtualKey) << SDL_GetScancodeName(row.scancode);
        EXPECT_EQ(messages[1].kind, WindowMessage::KeyUp);
        const std::vector<InputEvent> posted = events.Take();
        ASSERT_EQ(posted.size(), 2u) << SDL_GetScancodeName(row.scancode);
        EXPECT_EQ(posted[0].mType, Input::KeyDown);
        EXPECT_EQ(posted[0].mCode, row.keyCode) << SDL_GetScancodeName(row.scancode);
        EXPECT_EQ(posted[1].mType, Input::KeyUp);
        // The next row looks for its pair at indexes 0 and 1.
        messages.clear();
    }
    // A key with no virtual key is not handed over.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_MUTE);
    EXPECT_TRUE(messages.empty());
}

TEST_F(SdlEventsTest, HeldKeysRepeatAndAFlushForgetsThem) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_SPACE, true);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].repeat);
    // Slot 37 is bound to Space by default.
    EXPECT_TRUE(Sample().GetDigital(37));
    // Space was released elsewhere; the window never heard of it.
    manager.Flush();
    // No key-up was ever pumped, so the flush alone has to turn the slot off.
    EXPECT_FALSE(Sample().GetDigital(37));
}

TEST_F(SdlEventsTest, MouseMessagesAndTheWheelAtTheLastPointer) {
    PushMotion(10, 20, SDL_BUTTON_LMASK | SDL_BUTTON_X2MASK);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 12, 22);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_X1, 12, 22);
    // The wheel event carries no position of its own here. The message must take the last one
    // seen, 12, 22 from the button events, not 10, 20 from the earlier motion.
    PushWheel(-1.0f);
    ASSERT_EQ(messages.size(), 4u);
    // SDL's held-button mask has to be turned into the window message's own flags, one by one.
    EXPECT_EQ(messages[0].heldButtons, WindowMessage::HeldLeft | WindowMessage::HeldX2);
    EXPECT_EQ(messages[1].button, WindowMessage::X1);
    const WindowMessage& wheel = messages[3];
    EXPECT_EQ(wheel.kind, WindowMessage::MouseWheel);
    EXPECT_EQ(wheel.wheelDelta, -WindowMessage::kWheelDelta);
    EXPECT_EQ(wheel.x, 12);
    EXPECT_EQ(wheel.y, 22);

    const std::vector<InputEvent> posted = events.Take();
    // In order: the move, the X1 press, the X1 release and the wheel, so index 1 is the press and
    // index 3 the wheel.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[1].mCode, Input::MB_X1);
    EXPECT_EQ(posted[3].mCode, Input::MB_WheelDown);
    EXPECT_TRUE(Sample().GetDigital(55));
}

TEST_F(SdlEventsTest, TextComesInPiecesOfSixteenBytesAndQuitIsAMessage) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // 10 two-byte characters: 20 bytes, cut after the eighth character.
    std::string typed;
    for (int i = 0; i < 10; ++i) typed += "\xC3\xA9";
    // SDL's text array holds 32 bytes, enough for these 20 and the terminating zero.
    std::strcpy(text.text.text, typed.c_str());
    Pump(text);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Pump(quit);
    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;  // the window's own
    Pump(other);
    // Two pieces of text and the quit; the window event adds nothing.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].kind, WindowMessage::Text);
    // Eight characters of two bytes fill the 16 bytes exactly, which leaves two characters, 4
    // bytes, for the second piece.
    EXPECT_EQ(std::string(messages[0].text), typed.substr(0, 16));
    EXPECT_EQ(std::string(messages[1].text), typed.substr(16));
    EXPECT_EQ(messages[2].kind, WindowMessage::Quit);
    EXPECT_TRUE(events.Take().empty());  // the devices take no text

    // A piece holds at most 16 bytes, but a cut may not split a character. Fifteen letters and the
    // three-byte euro sign make 18 bytes, so the cut moves back to 15. The four-byte character
    // with its stray byte is only 5 bytes and needs no cut. Empty text gives no message at all.
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"hero", {"hero"}},
        {std::string(16, 'a') + "b", {std::string(16, 'a'), "b"}},
        {std::string(15, 'a') + "\xE2\x82\xAC", {std::string(15, 'a'), "\xE2\x82\xAC"}},  // the euro sign stays whole
        {"\xF0\x9F\x99\x82\x80", {"\xF0\x9F\x99\x82\x80"}},  // a stray continuation byte rides along
        {"", {}},
    };
    for (const Case& c : cases) {
        std::deque<WindowMessage> out;
        AppendTextMessages(c.text.c_str(), WindowMessage::kMaxTextBytes, out);
        std::vector<std::string> pieces;
        for (const WindowMessage& m : out) pieces.push_back(m.text);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

}  // namespace
