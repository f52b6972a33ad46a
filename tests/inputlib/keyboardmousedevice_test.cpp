/*
 * Posts key, mouse and wheel messages to a window input manager and checks two results: the
 * digital slots and pointer words of the sampled frame, and the events the recorder received.
 * Messages are posted first and take effect in a frame at the next sample, so the number and order
 * of samples is part of what each test asserts. Two tests post and sample on different threads and
 * use atomic counters to tell which sample belongs to which message. The capture tests arm a
 * request, then press and release inputs with samples between.
 */
#include "inputlib/keyboardmousedevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "input_fixtures.h"
#include "inputlib/windowinputmanager.h"
#include "platform/gamewindow.h"

namespace {

using namespace inputtest;

// Default slots: 37 Space, 39 L with left Control, 28 the left button, 54 wheel up, 55 wheel down.
constexpr int kSpaceSlot = 37;
constexpr int kControlLSlot = 39;
constexpr int kLeftButtonSlot = 28;
constexpr int kWheelUpSlot = 54;
constexpr int kWheelDownSlot = 55;
// These are Windows virtual-key codes, as the messages carry them; a letter uses its uppercase
// ASCII value, so L is 76.
constexpr uint32_t kL = 76;
constexpr uint32_t kLeftControl = 162;
constexpr uint32_t kLeftShift = 160;

class KeyboardMouseTest : public ::testing::Test {
protected:
    // The frame starts cleared, so whatever is on in it was put there by this one update.
    InputFrame Sample() {
        InputFrame frame;
        frame.Clear();
        manager.Update(frame);
        return frame;
    }
    // The unchecked cast relies on the manager holding its keyboard and mouse device in slot 0.
    KeyboardMouseDevice& Device() { return static_cast<KeyboardMouseDevice&>(*manager.GetDevice(0)); }

    // Declaration order matters: the manager points at the window and the recorder refers to the
    // manager. Destruction runs backwards, so the recorder can still unhook itself from a live
    // manager.
    NullWindow window{800, 600};
    WindowInputManager manager{60.0f, &window};
    EventRecorder events{manager};
};

// By the first sample the key is already up again, so reading only its current state would miss
// the tap. The press has to survive until one sample has shown it, and must be gone in the next.
TEST_F(KeyboardMouseTest, TapBetweenTwoSamplesIsOnInExactlyOneFrame) {
    KeyDown(manager, 32);
    KeyUp(manager, 32);
    EXPECT_TRUE(Sample().GetDigital(kSpaceSlot));
    EXPECT_FALSE(Sample().GetDigital(kSpaceSlot));

    // Held across samples it stays on until released.
    KeyDown(manager, 32);
    EXPECT_TRUE(Sample().GetDigital(kSpaceSlot));
    EXPECT_TRUE(Sample().GetDigital(kSpaceSlot));
    KeyUp(manager, 32);
    EXPECT_FALSE(Sample().GetDigital(kSpaceSlot));

    const std::vector<InputEvent> posted = events.Take();
    // Two presses and two releases; the five samples in between add no events.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].mType, Input::KeyDown);
    EXPECT_EQ(posted[0].mCode, 32);
    EXPECT_EQ(posted[1].mType, Input::KeyUp);
}

// The threads take turns through two counters. The window thread waits for `seen` to reach tap -
// 1, taps, then publishes `tapped`; this thread waits for that, samples twice and publishes
// `seen`. Tap 1 waits for 0 and so starts at once.
TEST_F(KeyboardMouseTest, TapsFromTheWindowThreadEachShowInOneFrame) {
    constexpr int kTaps = 200;
    std::atomic<int> tapped{0};
    std::atomic<int> seen{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Running past the deadline sets `failed`, which ends the waits on both threads. The window
    // thread then runs through its remaining taps without waiting, so the join cannot hang on a
    // counter that no longer moves.
    auto waitFor = [&](std::atomic<int>& counter, int value) {
        while (counter.load() < value && !failed.load()) {
            if (std::chrono::steady_clock::now() > deadline) failed = true;
            std::this_thread::yield();
        }
    };
    std::thread windowThread([&] {
        for (int tap = 1; tap <= kTaps; ++tap) {
            waitFor(seen, tap - 1);
            KeyDown(manager, 32);
            KeyUp(manager, 32);
            tapped = tap;
        }
    });
    int onFrames = 0;
    for (int tap = 1; tap <= kTaps && !failed; ++tap) {
        waitFor(tapped, tap);
        // The bool adds 0 or 1. The second sample must be off, so a tap that shows late or twice
        // is caught in its own round rather than evening out in the total.
        onFrames += Sample().GetDigital(kSpaceSlot);
        EXPECT_FALSE(Sample().GetDigital(kSpaceSlot));
        seen = tap;
    }
    windowThread.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(onFrames, kTaps);
}

TEST_F(KeyboardMouseTest, AutoRepeatPostsRepeatsAndQueuesNothing) {
    KeyDown(manager, 32);
    for (int repeat = 0; repeat < 5; ++repeat) KeyDown(manager, 32, true);
    KeyUp(manager, 32);
    // Queued repeats would fill the ring and drop the release: the key would stay down.
    EXPECT_TRUE(Sample().GetDigital(kSpaceSlot));
    EXPECT_FALSE(Sample().GetDigital(kSpaceSlot));

    KeyDown(manager, 32);
    Sample();
    KeyDown(manager, 32, true);  // down already: a repeat
    const std::vector<InputEvent> posted = events.Take();
    std::vector<int32_t> types;
    for (const InputEvent& event : posted) types.push_back(event.mType);
    // Nine events: a press, five repeats and a release from the first part, then a press and its
    // repeat.
    EXPECT_EQ(types, (std::vector<int32_t>{Input::KeyDown, Input::KeyRepeat, Input::KeyRepeat, Input::KeyRepeat,
                                           Input::KeyRepeat, Input::KeyRepeat, Input::KeyUp, Input::KeyDown,
                                           Input::KeyRepeat}));
}

TEST_F(KeyboardMouseTest, CombinationSilencesThePlainKeyAndNeedsExactModifiers) {
    ControlMapping mapping = Device().GetMapping();
    mapping.SetControl(20, new DigitalBinding(kL));
    Device().SetMapping(mapping);
    // Bit n of the mask stands for slot n: slot 20 now holds plain L, the same key as the
    // combination in slot 39, so the mask is bit 20.
    ASSERT_EQ(mapping.GetConflictMask(kControlLSlot), 1u << 20);

    struct Case {
        const char* name;
        std::vector<uint32_t> held;
        bool combination;
        bool plain;
    };
    // The third row shows the exact match: the combination asks for Control alone, so adding Shift
    // turns it off, and plain L, no longer silenced, comes on.
    const Case cases[] = {
        {"Control and L", {kLeftControl, kL}, true, false},
        {"L alone", {kL}, false, true},
        {"Control, Shift and L", {kLeftControl, kLeftShift, kL}, false, true},
        {"Control alone", {kLeftControl}, false, false},
    };
    for (const Case& c : cases) {
        for (uint32_t key : c.held) KeyDown(manager, key);
        const InputFrame frame = Sample();
        EXPECT_EQ(frame.GetDigital(kControlLSlot), c.combination) << c.name;
        EXPECT_EQ(frame.GetDigital(20), c.plain) << c.name;
        for (uint32_t key : c.held) KeyUp(manager, key);
        // Takes in the releases, so the next row starts with no key held.
        Sample();
    }
}

TEST_F(KeyboardMouseTest, WheelNotchIsOnForOneSample) {
    Wheel(manager, -WindowMessage::kWheelDelta);
    InputFrame frame = Sample();
    EXPECT_TRUE(frame.GetDigital(kWheelDownSlot));
    EXPECT_FALSE(frame.GetDigital(kWheelUpSlot));
    EXPECT_FALSE(Sample().GetDigital(kWheelDownSlot));

    Wheel(manager, 2 * WindowMessage::kWheelDelta);
    EXPECT_TRUE(Sample().GetDigital(kWheelUpSlot));
    // One message makes one event, however far the wheel turned. The value is the delta divided by
    // kWheelDelta, signed: -1 for one notch down, 2 for two notches up.
    const std::vector<InputEvent> posted = events.Take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].mCode, Input::MB_WheelDown);
    EXPECT_FLOAT_EQ(posted[0].GetFloatValue(), -1.0f);
    EXPECT_EQ(posted[1].mCode, Input::MB_WheelUp);
    EXPECT_FLOAT_EQ(posted[1].GetFloatValue(), 2.0f);
}

// The sampler runs without pause while notches arrive: every notch must show in a sample.
TEST_F(KeyboardMouseTest, NoWheelNotchIsLostUnderAPostingStorm) {
    constexpr int kNotches = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> completed{0};
    std::atomic<int> lastOn{-1};
    std::thread sampler([&] {
        while (!stop) {
            const int index = started.fetch_add(1);
            // `lastOn` is stored before `completed`, so a thread that sees a sample as completed
            // also sees whether it was on.
            if (Sample().GetDigital(kWheelUpSlot)) lastOn = index;
            completed = index + 1;
        }
    });
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int notch = 0; notch < kNotches && std::chrono::steady_clock::now() < deadline; ++notch) {
        // Samples before `finished` took their notches before this one was posted.
        const int finished = completed;
        Wheel(manager, WindowMessage::kWheelDelta);
        // A sample that starts from here on began after the notch.
        const int later = started;
        while (completed < later + 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Say `finished` is 5 and `started` is 6 after the post. Sample 5 was under way and may or
        // may not have caught the notch, but sample 6 begins after it, so the wait runs until
        // `completed` is 7. The notch counts if sample 5 or 6 was on.
        seen += lastOn >= finished;
    }
    stop = true;
    sampler.join();
    EXPECT_EQ(seen, kNotches);
}

TEST_F(KeyboardMouseTest, CaptureTakesTheReleasedKeyWithTheModifiersHeld) {
    struct Captured {
        std::vector<std::pair<int32_t, int32_t>> bindings;
        // The callback receives the binding as its own to delete, so it copies the id and
        // modifiers out first.
        static void Take(void* self, ControlBinding* binding) {
            static_cast<Captured*>(self)->bindings.emplace_back(binding->GetId(), binding->GetModifiers());
            delete binding;
        }
    } captured;
    const MapControlRequest request{&captured, &Captured::Take};

    manager.BeginMapControl(0, request);
    KeyDown(manager, kLeftControl);
    KeyDown(manager, kL);
    Sample();
    // Control is still down here, which is what makes it a modifier of the captured L.
    KeyUp(manager, kL);
    Sample();
    // A second release after the capture fired does nothing until the next request.
    KeyUp(manager, kLeftControl);
    Sample();
    manager.CancelMapControl(0);  // harmless after the capture

    manager.BeginMapControl(0, request);
    KeyDown(manager, kLeftControl);
    Sample();
    KeyUp(manager, kLeftControl);
    Sample();

    manager.BeginMapControl(0, request);
    Button(manager, WindowMessage::MouseButtonDown, WindowMessage::Right);
    Sample();
    Button(manager, WindowMessage::MouseButtonUp, WindowMessage::Right);
    Sample();

    // L released under Control gives key 76 with modifier bit 4. Control released by itself is
    // captured as a plain key, 162, and is not its own modifier. The right mouse button has id
    // 1001.
    EXPECT_EQ(captured.bindings, (std::vector<std::pair<int32_t, int32_t>>{{76, 4}, {162, 0}, {1001, 0}}));
}

TEST_F(KeyboardMouseTest, BeginMapControlForgetsHeldKeysButKeepsThePointer) {
    MoveMouse(manager, 30, 40);
    KeyDown(manager, 32);
    EXPECT_TRUE(Sample().GetDigital(kSpaceSlot));
    // The empty request only arms the capture; nothing is released before the cancel, so it never
    // has a binding to deliver.
    manager.BeginMapControl(0, MapControlRequest{});
    const InputFrame frame = Sample();
    EXPECT_FALSE(frame.GetDigital(kSpaceSlot));
    // The mask strips the flag bit that shares the word with the coordinate.
    EXPECT_EQ(frame.mPointerX[0] & InputFrame::kPointerMask, 30);
    EXPECT_EQ(frame.mPointerY[0] & InputFrame::kPointerMask, 40);
    manager.CancelMapControl(0);
}

TEST_F(KeyboardMouseTest, PointerWordsAndTheActivityBit) {
    MoveMouse(manager, 100, 200);
    InputFrame frame = Sample();
    EXPECT_EQ(frame.mPointerX[0], 100 | InputFrame::kPointerFlag);
    EXPECT_EQ(frame.mPointerY[0], 200 | InputFrame::kPointerFlag);
    // The sample after the move was the first, so this loop ends on the nineteenth, the last one
    // still active.
    for (int quiet = 2; quiet < KeyboardMouseDevice::kActiveSamples; ++quiet) frame = Sample();
    EXPECT_TRUE(frame.mPointerX[0] & InputFrame::kPointerFlag);
    frame = Sample();  // the twentieth sample since the move
    EXPECT_EQ(frame.mPointerX[0], 100);
    // Only the X word's flag follows activity; the Y word keeps its flag through the quiet time.
    EXPECT_EQ(frame.mPointerY[0], 200 | InputFrame::kPointerFlag);

    // Outside the client area: nothing posted, the pointer stays, but the mouse counts as active.
    events.Take();
    // The window is 800 wide, so x = 900 lies outside it.
    MoveMouse(manager, 900, 50);
    frame = Sample();
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(frame.mPointerX[0], 100 | InputFrame::kPointerFlag);

    // A button press at an unchanged position still counts as activity once it is seen.
    for (int quiet = 0; quiet < KeyboardMouseDevice::kActiveSamples; ++quiet) frame = Sample();
    ASSERT_FALSE(frame.mPointerX[0] & InputFrame::kPointerFlag);
    Button(manager, WindowMessage::MouseButtonDown, WindowMessage::Left, 900, 50);
    frame = Sample();
    EXPECT_TRUE(frame.GetDigital(kLeftButtonSlot));
    // The press itself shows in the sample before; the activity flag is checked one sample later.
    EXPECT_TRUE(Sample().mPointerX[0] & InputFrame::kPointerFlag);
}

TEST_F(KeyboardMouseTest, MouseEventsCarryThePointerPosition) {
    MoveMouse(manager, 10, 20);
    Button(manager, WindowMessage::MouseButtonDown, WindowMessage::X2, 10, 20);
    Button(manager, WindowMessage::MouseButtonUp, 9, 10, 20);  // no such button
    const std::vector<InputEvent> posted = events.Take();
    // The move and the X2 press; the release of button 9 posts nothing.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].mType, Input::MouseMove);
    EXPECT_EQ(posted[1].mType, Input::MouseButtonDown);
    EXPECT_EQ(posted[1].mCode, Input::MB_X2);
    EXPECT_EQ(posted[1].mX, 10);
    EXPECT_EQ(posted[1].mY, 20);
}

TEST_F(KeyboardMouseTest, DescribeBindingShowsKeyCodesAndModifierKeys) {
    InputDescription description{};
    // Descriptions use key codes, not virtual keys: L goes from 76 to 108, its lowercase letter.
    // Modifier bits 4 and 16 are listed in ascending order as 306 and 308, the key codes of left
    // Control and left Alt.
    Device().DescribeBinding(DigitalBinding(kL, 4 | 16), description);
    EXPECT_EQ(description.mDeviceType, Input::KeyboardMouse);
    EXPECT_EQ(description.mInputType, Input::Digital);
    EXPECT_EQ(description.mId, 108);
    ASSERT_EQ(description.mNumModifiers, 2);
    EXPECT_EQ(description.mModifiers[0], 306);
    EXPECT_EQ(description.mModifiers[1], 308);

    InputDescription button{};
    Device().DescribeBinding(DigitalBinding(Input::MB_Middle), button);
    EXPECT_EQ(button.mId, Input::MB_Middle);
    EXPECT_EQ(button.mNumModifiers, 0);
}

}  // namespace
