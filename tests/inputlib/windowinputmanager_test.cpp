/*
 * Tests how WindowInputManager gathers its devices into one InputFrame. The fixture puts two
 * FakeDevices in slots 1 and 2, behind the manager's own keyboard and mouse in slot 0. A test sets
 * a fake's frame or flags, calls Update, and checks the merged frame along with the fake's
 * counters. Further tests cover lost focus, flushing, slot limits, the manager's thread and the
 * event callback.
 */
#include "inputlib/windowinputmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "input_fixtures.h"
#include "platform/gamewindow.h"
#include "support/test_support.h"

namespace {

using namespace inputtest;

// A window of fixed size whose focus the test switches. The flag is atomic because the manager can
// also run on its own thread.
class FocusWindow : public GameWindow {
public:
    uint32_t GetClientWidth() const override { return 640; }
    uint32_t GetClientHeight() const override { return 480; }
    bool HasKeyboardFocus() const override { return focus.load(); }
    void SetMouseCapture(bool captured) override {}
    std::atomic<bool> focus{true};
};

// A device that answers a frame set by the test, or fails to sample when told to.
class FakeDevice : public InputDevice {
public:
    FakeDevice(Input::IInputManager* manager, int32_t id) : InputDevice(manager, id) {
        mDisconnected = 0;
        frame.Clear();
    }
    // Counts the call even when it fails, and leaves out untouched on failure, so whatever the
    // merged frame then shows for this device comes from the manager.
    bool Sample(bool active, InputFrame& out) override {
        ++samples;
        if (failSample) return false;
        out = frame;
        return true;
    }
    // Copies the test's flag into mDisconnected, so a change to disconnected takes effect when the
    // manager next asks.
    bool CheckDisconnected() override {
        mDisconnected = disconnected ? 1 : 0;
        return disconnected;
    }
    void ResetState() override { ++resets; }
    const char* GetName() const override { return "Fake Pad"; }
    const char* GetProductName() const override { return "Fake Pad"; }
    int32_t GetDeviceType() const override { return Input::GenericPad; }
    void HandleWindowMessage(GameWindow* window, const WindowMessage& message) override { ++messages; }

    InputFrame frame;
    bool failSample = false;
    bool disconnected = false;
    int samples = 0;
    int resets = 0;
    int messages = 0;
};

class InputManagerTest : public ::testing::Test {
protected:
    InputManagerTest() {
        for (FakeDevice*& pad : pads) {
            // The id is the number of devices so far, which is also the slot AddDevice fills: 1
            // for the first fake, 2 for the second.
            auto device = std::make_unique<FakeDevice>(&manager, manager.GetNumDevices());
            // The manager takes ownership in the next step, so the raw pointer is kept for the
            // tests. It is valid as long as the manager holds the device.
            pad = device.get();
            // Not an ASSERT, because GoogleTest's fatal assertions cannot be used in a
            // constructor.
            EXPECT_TRUE(manager.AddDevice(std::move(device)));
        }
    }
    InputFrame Update() {
        InputFrame frame;
        frame.Clear();
        manager.Update(frame);
        return frame;
    }

    // Declared before the manager that points to it, so it is destroyed after it.
    FocusWindow window;
    WindowInputManager manager{60.0f, &window};
    FakeDevice* pads[2] = {};
};

TEST_F(InputManagerTest, MergesDigitalBitsAnalogValuesAndTheLaterSlotsPointer) {
    pads[0]->frame.SetDigital(3);
    pads[0]->frame.mAnalog[1] = 0.75f;
    pads[0]->frame.mPointerX[0] = 11;
    pads[0]->frame.mPointerY[0] = 22 | InputFrame::kPointerFlag;
    pads[1]->frame.SetDigital(79);
    pads[1]->frame.mAnalog[1] = 0.5f;  // no clamping
    pads[1]->frame.mAnalog[2] = -1.0f;
    pads[1]->frame.mPointerX[0] = 33;
    pads[1]->frame.mPointerY[0] = 44 | InputFrame::kPointerFlag;
    pads[1]->frame.mPointerX[1] = 55;  // slot 1 without its position bit is not taken

    const InputFrame frame = Update();
    EXPECT_EQ(manager.GetConnectedMask(), 0b111u);
    EXPECT_TRUE(frame.GetDigital(3));
    EXPECT_TRUE(frame.GetDigital(79));
    // Analog values are summed over the devices: 0.75 + 0.5 = 1.25.
    EXPECT_FLOAT_EQ(frame.mAnalog[1], 1.25f);
    EXPECT_FLOAT_EQ(frame.mAnalog[2], -1.0f);
    EXPECT_EQ(frame.mPointerX[0], 33);
    EXPECT_EQ(frame.mPointerY[0], 44 | InputFrame::kPointerFlag);
    // The position flag travels in the Y value. The second pad left mPointerY[1] without it, so
    // its X of 55 is dropped.
    EXPECT_EQ(frame.mPointerX[1], 0);
}

TEST_F(InputManagerTest, DisabledDisconnectedAndFailingDevices) {
    pads[0]->frame.SetDigital(1);
    pads[1]->frame.SetDigital(2);
    InputFrame frame = Update();
    ASSERT_TRUE(frame.GetDigital(1) && frame.GetDigital(2));

    // A failed sample stands in with the last good frame; a disabled device gives nothing.
    pads[0]->failSample = true;
    // With the device's own frame emptied, bit 1 can come only from the copy the manager kept of
    // the last good sample.
    pads[0]->frame.Clear();
    pads[1]->SetEnabled(false);
    frame = Update();
    EXPECT_TRUE(frame.GetDigital(1));
    EXPECT_FALSE(frame.GetDigital(2));

    // A disconnected device is neither sampled nor sent window messages; slot 0 always is.
    pads[0]->disconnected = true;
    const int samples = pads[0]->samples;
    frame = Update();
    EXPECT_FALSE(frame.GetDigital(1));
    EXPECT_EQ(pads[0]->samples, samples);
    // Slot 2 still counts as connected although it is disabled. It also still receives the mouse
    // message below: disabling stops its input, not its messages.
    EXPECT_EQ(manager.GetConnectedMask(), 0b101u);
    MoveMouse(manager, 5, 5);
    EXPECT_EQ(pads[0]->messages, 0);
    EXPECT_EQ(pads[1]->messages, 1);
}

TEST_F(InputManagerTest, WithoutTheFocusTheCallersFrameStaysAsItWas) {
    pads[0]->frame.SetDigital(4);
    window.focus = false;
    InputFrame frame;
    frame.Clear();
    frame.SetDigital(9);
    // Calls the manager directly, because the fixture's Update starts from a cleared frame and
    // could not show that bit 9 survives.
    manager.Update(frame);
    EXPECT_TRUE(frame.GetDigital(9));
    EXPECT_FALSE(frame.GetDigital(4));
    EXPECT_EQ(pads[0]->samples, 0);
}

TEST_F(InputManagerTest, FlushForgetsLastFramesAndHeldStates) {
    pads[0]->frame.SetDigital(6);
    Update();
    pads[0]->failSample = true;
    manager.OnFocusGained();  // what the window does when the focus comes back
    EXPECT_EQ(pads[0]->resets, 1);
    EXPECT_EQ(pads[1]->resets, 1);
    // The failing sample would normally be replaced by the last good frame with bit 6. The flush
    // has discarded that frame, so nothing is left to stand in.
    EXPECT_FALSE(Update().GetDigital(6));

    // The keyboard forgets a held key too.
    KeyDown(manager, 32);
    EXPECT_TRUE(Update().GetDigital(37));
    // No KeyUp was sent, so without the flush key 32 would still count as held and set bit 37
    // again.
    manager.Flush();
    EXPECT_FALSE(Update().GetDigital(37));
}

TEST_F(InputManagerTest, SlotsAndDevices) {
    EXPECT_EQ(manager.GetNumDevices(), 3u);
    EXPECT_STREQ(manager.GetDevice(0)->GetName(), "Keyboard and Mouse");
    EXPECT_EQ(manager.GetDevice(3), nullptr);
    // Slot 3 is merely empty, while 32 lies outside the table. Both give null.
    EXPECT_EQ(manager.GetDevice(32), nullptr);
    manager.BeginMapControl(32, MapControlRequest{});  // ignored
    manager.CancelMapControl(40);
    // Two devices of one name share the identity of their saved controls.
    EXPECT_EQ(pads[0]->GetNameHash(), pads[1]->GetNameHash());
    EXPECT_NE(pads[0]->GetNameHash(), manager.GetDevice(0)->GetNameHash());
    EXPECT_FALSE(manager.HasMoreFrames());

    testsupport::AssertCounter asserts;
    manager.SetSampleRate(0.0f);
    // The counter was created just before the call, so the single assert belongs to the rate of 0.
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST_F(InputManagerTest, ThreadRunsUntilJoined) {
    manager.Start();
    EXPECT_TRUE(manager.IsRunning());
    // Once this returns, the thread has ended and its handle has been given up.
    manager.JoinIfRunning();
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_FALSE(manager.HasHandle());
}

TEST_F(InputManagerTest, EventsReachTheCallbackUntilItIsCleared) {
    {
        EventRecorder recorder(manager);
        KeyDown(manager, 65);
        // No Update has run: key events are posted while the window message is handled, not when
        // devices are sampled.
        ASSERT_EQ(recorder.Take().size(), 1u);
    }
    KeyUp(manager, 65);  // no callback: nothing happens
}

}  // namespace
