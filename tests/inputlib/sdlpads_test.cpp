// The pads end to end on SDL's virtual game controllers: the SDL layer, the pad devices in their
// slots, keystrokes and captures, connection and vibration, and the Steam Deck's pad.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "inputlib/sdljoystickdevice.h"
#include "inputlib/sdlpaddevice.h"
#include "inputlib/steamdeckdevices.h"
#include "inputlib/windowinputmanager.h"
#include "platform/store/storeworld.h"
#include "support/test_support.h"
#include "pad_fixture.h"

namespace {

using namespace inputtest;
using testsupport::AssertCounter;
using testsupport::LogCapture;

TEST_F(PadTest, SticksScaleWithYUpwardsAndTriggersCrossTheirThreshold) {
    SDL_Joystick* pad = devices.AttachPad("hero pad");
    Start();
    InputFrame frame = Update();
    EXPECT_EQ(frame.mAnalog[0], 0.0f) << "a stick at rest gives 0, no dead zone";

    // The virtual device only stores these values. They reach the frame when the next Update
    // samples the pad, so each step sets its axes first and reads afterwards.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL: up is negative
    frame = Update();
    EXPECT_EQ(frame.mAnalog[0], -1.0f);
    // Y is flipped on the way, so SDL's -32768 comes out positive. The tolerance leaves room for a
    // scale such as 32767/32768, which falls about 0.00003 short of 1.
    EXPECT_NEAR(frame.mAnalog[1], 1.0f, 1e-4f);

    // The trigger's byte, as SDL's full-range virtual axis reaches it.
    for (auto [byte, on] : {std::pair{77, true}, std::pair{76, false}}) {
        SCOPED_TRACE(byte);
        // 65535 / 255 is exactly 257, so byte 77 becomes -32768 + 19789 = -12979 and byte 76
        // becomes -13236. Those are neighbouring trigger bytes, which pins the threshold between
        // them.
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT,
                                   static_cast<Sint16>(-32768 + (byte * 65535 + 254) / 255));
        frame = Update();
        PadState state;
        ASSERT_TRUE(pads->GetPadState(0, state));
        // Checks the conversion first: if the byte read back were off by one, the threshold checks
        // below would test the wrong value.
        ASSERT_EQ(state.leftTrigger, byte);
        EXPECT_EQ(frame.GetDigital(5), on);
        // One trigger drives two digital bits, 5 and 54, and both must switch at the same byte.
        // Going from 77 down to 76 also shows that they clear again.
        EXPECT_EQ(frame.GetDigital(54), on);
    }
}

TEST_F(PadTest, ACaptureTakesAReleasedKeyButNoDiagonal) {
    SDL_Joystick* pad = devices.AttachPad("scout pad");
    Start();
    Update();
    // Armed after an Update with the pad at rest, so the capture starts with nothing held.
    Arm(1);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    Update();
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    // Both axes return to 0 before the next Update. An Update between the two calls would sample
    // the stick pointing straight up, a single direction instead of the diagonal under test.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 0);
    Update();
    EXPECT_FALSE(captured) << "the up-left diagonal names no binding";

    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    Update();
    EXPECT_FALSE(captured) << "a press alone completes nothing";
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    Update();
    // Must be fatal, because the lines below read through captured.
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->type, Input::Digital);
    // The capture names the button by 0x1000, while the event posted for the same button further
    // down carries code 1. The two numberings must not be mixed.
    EXPECT_EQ(captured->id, 0x1000);
    EXPECT_TRUE(recorder->Take().empty()) << "no event while a capture is armed";

    // The finished capture has disarmed itself, so the same button now posts an ordinary event.
    // Exactly one is expected, which also shows that the captured press and release are not
    // delivered late.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    Update();
    const std::vector<InputEvent> events = recorder->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mType, Input::GamepadButtonDown);
    EXPECT_EQ(events[0].mCode, 1);
    EXPECT_EQ(events[0].mDeviceId, 1);
}

TEST_F(PadTest, VibrationsReachTheMotorsOnlyOnChangeAndEndWithTheConnection) {
    VirtualDevices::Rumble* rumble = nullptr;
    SDL_Joystick* pad = devices.AttachPad("hero pad", &rumble);
    Start();
    Update();
    manager->AddVibration(1, Vibration(1, 10.0, 0.7, false));
    manager->AddVibration(1, Vibration(2, 10.0, 0.4, false));
    Update();
    // Takes away the stronger effect, leaving 0.4 as the strongest. The three updates that follow
    // may add only one rumble call between them, since the strength changes once.
    manager->RemoveVibration(1, 1);
    for (int step = 0; step < 3; ++step) Update();
    {
        // RecordRumble locks the same mutex, so this lock is confined to its own block and is gone
        // before Detach calls into SDL again.
        std::lock_guard<std::mutex> lock(rumble->mutex);
        // The strength is scaled by 65535 and cut to an integer, the same for both motors: 0.7
        // gives 45874.5, so 45874, and 0.4 gives 26214.
        const std::vector<std::pair<uint16_t, uint16_t>> expected = {{45874, 45874}, {26214, 26214}};
        EXPECT_EQ(rumble->calls, expected);
    }

    const InputDevice* device = manager->GetDevice(1);
    // Detach also destroys the Rumble record, so rumble and pad must not be used after this line.
    // The device pointer stays usable, because the slot keeps its device while disconnected.
    devices.Detach(pad);
    Update();
    EXPECT_TRUE(device->IsDisconnected());
    EXPECT_EQ(device->GetVibrator().GetCount(), 0u);
    EXPECT_FALSE(device->GetVibrator().IsEnabled());
    // Bit n of the mask stands for slot n, so 2u is slot 1.
    EXPECT_EQ(manager->GetConnectedMask() & 2u, 0u);

    devices.AttachPad("hero pad again");
    Update();
    EXPECT_FALSE(device->IsDisconnected()) << "a pad plugged later takes the free pad slot";
    EXPECT_TRUE(device->GetVibrator().IsEnabled());
    // The effect with id 2 was still running when the pad was pulled. It must not come back with
    // the new connection.
    EXPECT_EQ(device->GetVibrator().GetCount(), 0u);
}

TEST_F(PadTest, TwoPadsAndTwoControllersTakeTheirSlots) {
    devices.AttachPad("hero pad");
    devices.AttachPad("scout pad");
    devices.AttachJoystick("alice stick", 0x1234, 0x0001);
    devices.AttachJoystick("bob wheel", 0x1234, 0x0002);
    Start();
    Update();
    // Slot 0 is the keyboard and mouse, slots 1 to 4 are pads whether plugged in or not, and the
    // two plain joysticks follow in 5 and 6.
    ASSERT_EQ(manager->GetNumDevices(), 7u);
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        auto* pad = dynamic_cast<SdlPadDevice*>(manager->GetDevice(slot));
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->GetUserId(), slot - 1);
        EXPECT_EQ(pad->IsDisconnected(), slot > 2);
    }
    EXPECT_STREQ(manager->GetDevice(1)->GetName(), "Xbox360 Controller [1]");
    EXPECT_STREQ(manager->GetDevice(5)->GetName(), "alice stick");
    EXPECT_STREQ(manager->GetDevice(6)->GetName(), "bob wheel");
    EXPECT_EQ(manager->GetDevice(6)->GetDeviceType(), Input::GenericPad);
    // Bits 0, 1, 2, 5 and 6 are set. Bits 3 and 4 stay clear for the two pad slots with nothing
    // plugged in.
    EXPECT_EQ(manager->GetConnectedMask(), 0b1100111u);

    LogCapture log;
    AssertCounter asserts;
    manager->AddVibration(40, Vibration(1, 1.0, 0.5, false));
    // Slots 0 to 6 are filled, so 7 is a valid index with no device, while 40 is past the end of
    // the table. Each trips its own assert.
    manager->AddVibration(7, Vibration(1, 1.0, 0.5, false));
    EXPECT_TRUE(log.Contains("'MaxNumDevices > id'"));
    EXPECT_TRUE(log.Contains("'NULL != mDevices[id]'"));
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(manager->GetDevice(40), nullptr);
}

TEST_F(PadTest, OnASteamDeckTheF1KeyTappedBetweenSamplesShowsForOneSample) {
    StoreWorld world;
    ASSERT_TRUE(world.LoadText("[STORE]\nsteam_deck = true\n"));
    // Must be set before Start, which chooses the devices from it.
    StoreWorld::SetProcess(&world);
    devices.AttachPad("deck");
    Start();
    // The world is a local of this test, so the process-wide pointer is cleared as soon as Start
    // no longer needs it.
    StoreWorld::SetProcess(nullptr);
    ASSERT_NE(dynamic_cast<SteamDeckKeyboardMouseDevice*>(manager->GetDevice(0)), nullptr);
    ASSERT_NE(dynamic_cast<SteamDeckDevice*>(manager->GetDevice(1)), nullptr);
    EXPECT_EQ(manager->GetDevice(1)->GetDeviceType(), Input::SteamDeck);
    EXPECT_NE(dynamic_cast<SdlPadDevice*>(manager->GetDevice(2)), nullptr);
    Update();
    EXPECT_TRUE(manager->GetDevice(0)->IsDisconnected()) << "the Deck's keyboard is never sampled";

    KeyDown(*manager, 112);
    // Press and release both arrive before any sample. Reading just the current key state would
    // miss the tap, yet it must show in the next frame and be gone from the one after.
    KeyUp(*manager, 112);
    EXPECT_TRUE(Update().GetDigital(61));
    EXPECT_FALSE(Update().GetDigital(61));
    const std::vector<InputEvent> events = recorder->Take();
    // Slot 0 posts the keys too; the Deck's pad posts 282 for F1.
    size_t deckKeys = 0;
    for (const InputEvent& event : events)
        if (event.mDeviceId == 1 && event.mCode == 282) ++deckKeys;
    EXPECT_EQ(deckKeys, 2u);
}

}  // namespace
