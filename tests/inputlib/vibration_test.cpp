/*
 * Checks how a device's Vibrator mixes timed effects into one motor strength, and when that
 * strength is passed on. Effects are added and removed through the InputDevice, UpdateVibration
 * advances their time, and a changed result arrives at SetVibration, where MotorDevice records it.
 * The table test runs short scripts against a new MotorDevice and compares the recorded calls and
 * the number of effects left. The other tests cover refused or clamped values and the conditions
 * for enabling vibration, for which PlainDevice lets the test choose motors and connection.
 */
#include "inputlib/vibration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inputlib/inputdevice.h"
#include "support/test_support.h"

namespace {

using testsupport::AssertCounter;
using testsupport::LogCapture;

// A connected device with motors that records every strength it is given.
class MotorDevice : public InputDevice {
public:
    MotorDevice() : InputDevice(nullptr, 1) {
        // Has to come before EnableVibration, which has no effect on a disconnected device.
        // Calling it from the constructor works because SupportsVibration already resolves to this
        // class's override in the body.
        mDisconnected = 0;
        EnableVibration(true);
    }
    bool SupportsVibration() const override { return true; }
    bool Sample(bool, InputFrame&) override { return true; }
    bool CheckDisconnected() override { return false; }
    const char* GetName() const override { return "motor"; }
    const char* GetProductName() const override { return "motor"; }
    int32_t GetDeviceType() const override { return Input::Xbox360; }
    void SetVibration(double magnitude) override { calls.push_back(magnitude); }
    std::vector<double> calls;
};

// One row of the table: steps drives the device, then expectedCalls must equal the recorded
// strengths in order and expectedCount the effects still held. Strengths are compared exactly,
// which works because a magnitude reaches the motors unchanged.
struct VibratorCase {
    const char* name;
    std::function<void(MotorDevice&)> steps;
    std::vector<double> expectedCalls;
    size_t expectedCount;
};

TEST(VibratorTest, MixesTimesAndRemovesAsTheTableSays) {
    const VibratorCase cases[] = {
        {"strongest of two wins, the weaker follows its removal",
         [](MotorDevice& d) {
             d.AddVibration(Vibration(1, 5.0, 0.4, false));
             d.AddVibration(Vibration(2, 5.0, 0.7, false));
             // Both effects are active here and only 0.7 is sent: magnitudes are not added
             // together.
             d.UpdateVibration(0.1f);
             d.RemoveVibration(2);
             d.UpdateVibration(0.1f);
         },
         {0.7, 0.4},
         1},
        {"adding does not touch the motors before the next update",
         [](MotorDevice& d) { d.AddVibration(Vibration(1, 5.0, 0.5, false)); },
         {},
         1},
        {"an effect ends at the first update past its duration",
         [](MotorDevice& d) {
             // 0.25 and 0.125 are exact in binary, so the second update lands precisely on the
             // duration. Steps of 0.1 would blur that boundary. Elapsed time runs 0.125, 0.25,
             // 0.375, and the third update drops the effect and sends 0.
             d.AddVibration(Vibration(1, 0.25, 0.5, false));
             d.UpdateVibration(0.125f);
             d.UpdateVibration(0.125f);  // elapsed == duration: still running
             d.UpdateVibration(0.125f);
         },
         {0.5, 0.0},
         0},
        {"a persistent effect outlives its duration until removed",
         [](MotorDevice& d) {
             d.AddVibration(Vibration(3, 0.1, 0.6, true));
             // Already ten times the duration of 0.1, yet the effect is kept and no 0 is sent.
             d.UpdateVibration(1.0f);
             d.UpdateVibration(1.0f);
         },
         {0.6},
         1},
        {"removing an id removes all three of its entries",
         [](MotorDevice& d) {
             // Adding an id again does not replace the earlier entry, so id 7 is held three times.
             // Were any of them left after the removal, at least 0.2 would be sent instead of 0.1.
             for (double magnitude : {0.2, 0.3, 0.9}) d.AddVibration(Vibration(7, 5.0, magnitude, false));
             d.AddVibration(Vibration(8, 5.0, 0.1, false));
             d.RemoveVibration(7);
             d.UpdateVibration(0.1f);
         },
         {0.1},
         1},
        {"a steady set costs no call",
         [](MotorDevice& d) {
             d.AddVibration(Vibration(1, 5.0, 0.5, false));
             // The strength is sent when it differs from the last one, so five updates at 0.5 make
             // one call.
             for (int step = 0; step < 5; ++step) d.UpdateVibration(0.1f);
         },
         {0.5},
         1},
        {"disabled: additions are ignored and stay ignored after enabling",
         [](MotorDevice& d) {
             d.EnableVibration(false);
             // Dropped, not queued: after enabling, the update finds no effect and sends nothing.
             d.AddVibration(Vibration(1, 5.0, 0.5, false));
             d.EnableVibration(true);
             d.UpdateVibration(0.1f);
         },
         {},
         0},
        {"clearing an empty list at rest makes no call",
         [](MotorDevice& d) { d.StopVibration(); },
         {},
         0},
        {"stopping a running set sets the motors to 0 at once",
         [](MotorDevice& d) {
             d.AddVibration(Vibration(1, 5.0, 0.5, false));
             d.UpdateVibration(0.1f);
             // Unlike an effect that runs out, this needs no further update to silence the motors.
             d.StopVibration();
         },
         {0.5, 0.0},
         0},
    };
    for (const VibratorCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new device for each row, so neither effects nor recorded calls carry over.
        MotorDevice device;
        entry.steps(device);
        EXPECT_EQ(device.calls, entry.expectedCalls);
        EXPECT_EQ(device.GetVibrator().GetCount(), entry.expectedCount);
    }
}

TEST(VibratorTest, RefusesAZeroDurationAndClampsAStrongMagnitude) {
    LogCapture log;
    AssertCounter asserts;
    MotorDevice device;
    device.AddVibration(Vibration(4, 0.0, 0.5, false));
    EXPECT_TRUE(log.Contains("Vibrator::Add -- Invalid duration: 0.00 for vibration id: 4"));
    EXPECT_EQ(device.GetVibrator().GetCount(), 0u);

    const Vibration strong(5, 1.0, 1.5, false);
    // The clamp happens in Vibration's constructor, before any device sees the effect.
    EXPECT_DOUBLE_EQ(strong.mMagnitude, 1.0);
    device.AddVibration(strong);
    device.UpdateVibration(0.1f);
    EXPECT_EQ(device.calls, std::vector<double>{1.0});
    EXPECT_GE(asserts.Count(), 3u);  // the duration twice, the magnitude once

    // An unknown id is reported and changes nothing. The one effect in the message is id 5, since
    // id 4 was refused.
    device.RemoveVibration(99);
    EXPECT_TRUE(log.Contains("Vibrator::Remove could not find Vibration 99! 1 effects on stack."));
}

// A device whose motors and connection the test chooses; it starts disabled, as every device does.
class PlainDevice : public InputDevice {
public:
    // Vibration is not enabled here, unlike in MotorDevice, so the test can see the initial state
    // and what EnableVibration makes of it.
    PlainDevice(bool motors, bool connected) : InputDevice(nullptr, 2), mMotors(motors) { mDisconnected = connected ? 0 : 1; }
    bool SupportsVibration() const override { return mMotors; }
    bool Sample(bool, InputFrame&) override { return true; }
    bool CheckDisconnected() override { return mDisconnected != 0; }
    const char* GetName() const override { return "plain"; }
    const char* GetProductName() const override { return "plain"; }
    int32_t GetDeviceType() const override { return Input::GenericPad; }

private:
    bool mMotors;
};

// The first two devices each lack one condition, motors for the keyboard and a connection for the
// pulled pad, so each refusal has a single cause. The third has both and shows that enabling works
// at all.
TEST(VibratorTest, OnlyAConnectedDeviceWithMotorsCanBeEnabled) {
    PlainDevice keyboard(false, true), pulledPad(true, false), pad(true, true);
    for (PlainDevice* device : {&keyboard, &pulledPad, &pad}) {
        EXPECT_FALSE(device->GetVibrator().IsEnabled());
        device->EnableVibration(true);
    }
    EXPECT_FALSE(keyboard.GetVibrator().IsEnabled());
    EXPECT_FALSE(pulledPad.GetVibrator().IsEnabled());
    EXPECT_TRUE(pad.GetVibrator().IsEnabled());
}

}  // namespace
