// The other game controllers on SDL's virtual joysticks with vendor and product ids: which are
// taken, their default mappings by axes and product, events, captures and the frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "inputlib/sdljoystickdevice.h"
#include "pad_fixture.h"
#include "support/test_support.h"

namespace {

using namespace inputtest;
using testsupport::AssertCounter;
using testsupport::LogCapture;

// A binding's type, id and third value; type 0 for none.
struct Bound {
    int32_t type;
    int32_t id;
    int32_t extra;
    // Lets EXPECT_EQ compare all three values at once.
    bool operator==(const Bound&) const = default;
};
// A missing binding becomes zeros, so an expected binding that is absent fails the comparison
// instead of dereferencing null.
Bound Of(const ControlBinding* binding) {
    return binding ? Bound{binding->GetType(), binding->GetId(), binding->GetExtra()} : Bound{0, 0, 0};
}
constexpr Bound Button(int32_t index) { return {Input::Digital, index, 0}; }
// Direction 0 is the negative half of the axis and 1 the positive half; a stick pushed fully
// negative is captured as Axis(0, 0) further down.
constexpr Bound Axis(int32_t axis, int32_t direction) { return {Input::Analog, axis, direction}; }

struct ControllerCase {
    const char* name;
    uint16_t vendor;
    uint16_t product;
    int axes;
    // Receives the device and its default mapping, so a row can check the reported type along with
    // the bindings.
    std::function<void(const SdlJoystickDevice&, const ControlMapping&)> check;
};

// Each row runs alone: one controller is attached, the pad layer and manager are built over it,
// its defaults are checked, and everything is taken down before the next row.
TEST_F(PadTest, ControllersGetTheirDefaultsFromTheirAxesAndTheirProduct) {
    const ControllerCase cases[] = {
        {"X, Y, Z and X rotation: Z and the inverted X rotation are the right stick", 0x1234, 0x0001, 4,
         [](const SdlJoystickDevice& device, const ControlMapping& mapping) {
             EXPECT_EQ(Of(mapping.GetAnalog(2, 0)), Axis(2, 0));
             EXPECT_EQ(Of(mapping.GetAnalog(2, 1)), Axis(2, 1));
             // The second argument of GetAnalog picks the half of the input. Inverted means the
             // halves are crossed: half 0 is fed by direction 1 of axis 3, and half 1 by direction
             // 0.
             EXPECT_EQ(Of(mapping.GetAnalog(3, 0)), Axis(3, 1));
             EXPECT_EQ(Of(mapping.GetAnalog(3, 1)), Axis(3, 0));
             EXPECT_EQ(Of(mapping.GetDigital(57)), Axis(2, 1));
             EXPECT_EQ(Of(mapping.GetAnalog(1, 0)), Axis(1, 1)) << "the controller's Y grows downwards";
             EXPECT_EQ(device.GetDeviceType(), Input::GenericPad);
         }},
        {"six axes of an unknown product: the rotations are the right stick", 0x1234, 0x0002, 6,
         [](const SdlJoystickDevice&, const ControlMapping& mapping) {
             EXPECT_EQ(Of(mapping.GetAnalog(2, 1)), Axis(3, 1));
             // With six axes the right stick is read from axes 3 and 4, and half 1 takes direction
             // 1, so this axis is not crossed as in the row above.
             EXPECT_EQ(Of(mapping.GetAnalog(3, 1)), Axis(4, 1));
             EXPECT_EQ(Of(mapping.GetDigital(47)), Button(0));
             EXPECT_EQ(Of(mapping.GetDigital(14)), Button(8));
             EXPECT_EQ(Of(mapping.GetDigital(10)), (Bound{Input::POV, 0, 1}));
         }},
        {"DualShock 4: type 2, right stick on Z and the inverted Z rotation", 0x054C, 0x05C4, 6,
         [](const SdlJoystickDevice& device, const ControlMapping& mapping) {
             EXPECT_EQ(device.GetDeviceType(), Input::DualShock4);
             EXPECT_EQ(device.GetProductCode(), SdlJoystickDevice::kDualShock4);
             EXPECT_EQ(Of(mapping.GetDigital(56)), Axis(2, 0));
             // Axis 5 is the Z rotation, crossed like the left stick's Y.
             EXPECT_EQ(Of(mapping.GetAnalog(3, 0)), Axis(5, 1));
             EXPECT_EQ(Of(mapping.GetAnalog(3, 1)), Axis(5, 0));
         }},
        {"0079:0006 without Steel", 0x0079, 0x0006, 6,
         [](const SdlJoystickDevice&, const ControlMapping& mapping) {
             // These bindings belong to the product id together with the name: the same ids with
             // "Steel" in the name get other buttons in the next test.
             EXPECT_EQ(Of(mapping.GetDigital(47)), Button(3));
             EXPECT_EQ(Of(mapping.GetDigital(2)), Button(2));
             EXPECT_EQ(Of(mapping.GetDigital(5)), Button(7));
             EXPECT_EQ(Of(mapping.GetDigital(14)), Button(10));
         }},
    };
    for (const ControllerCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        SDL_Joystick* stick = devices.AttachJoystick("alice stick", entry.vendor, entry.product, entry.axes);
        Start();
        // The dynamic cast gives null if the slot is empty or holds another kind of device, for
        // instance when SDL treats the controller as a gamepad.
        auto* device = dynamic_cast<SdlJoystickDevice*>(manager->GetDevice(WindowInputManager::kFirstControllerSlot));
        ASSERT_NE(device, nullptr) << "SDL took it for a pad";
        entry.check(*device, device->GetDefaultMapping());
        // Taken down in reverse order of use: the recorder unhooks itself from the manager, and
        // the manager was given the pad layer's raw pointer. The stick is detached last, once
        // nothing reads it.
        recorder.reset();
        manager.reset();
        pads.reset();
        devices.Detach(stick);
    }
}

TEST_F(PadTest, TheSteelWordAndTheButtonCountDecide) {
    devices.AttachJoystick("Steel pad", 0x0079, 0x0006);
    devices.AttachJoystick("seven buttons", 0x1234, 0x0003, 6, 7);
    devices.AttachJoystick("one axis", 0x1234, 0x0004, 1, 12);
    Start();
    // Three controllers are attached but only one gets a slot. Six devices means slots 0 to 5, so
    // the accepted one is in slot 5.
    ASSERT_EQ(manager->GetNumDevices(), 6u) << "the 7-button and 1-axis controllers are left out";
    const ControlMapping& mapping = manager->GetDevice(5)->GetDefaultMapping();
    // Same ids as the row without "Steel", but slots 47, 2 and 5 now hold buttons 2, 0 and 6
    // instead of 3, 2 and 7.
    EXPECT_EQ(Of(mapping.GetDigital(47)), Button(2));
    EXPECT_EQ(Of(mapping.GetDigital(2)), Button(0));
    EXPECT_EQ(Of(mapping.GetDigital(5)), Button(6));
}

TEST_F(PadTest, ControllerEventsCapturesAndFrame) {
    SDL_Joystick* stick = devices.AttachJoystick("alice stick", 0x1234, 0x0005, 6, 16);
    Start();
    Update();
    const uint32_t slot = WindowInputManager::kFirstControllerSlot;

    // A diagonal is a single hat position but counts as two D-pad directions, so it posts two
    // presses and turns on two slots.
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTUP);
    InputFrame frame = Update();
    std::vector<InputEvent> events = recorder->Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].mCode, 13);
    EXPECT_EQ(events[1].mCode, 14);
    EXPECT_EQ(events[1].mType, Input::GamepadButtonDown);
    EXPECT_TRUE(frame.GetDigital(10) && frame.GetDigital(13)) << "D-pad up and right";
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_CENTERED);
    Update();
    // Discards the release events, so the later checks for an empty recorder start clean.
    recorder->Take();

    // Button 12 drives a bound input but posts nothing.
    ControlMapping mapping = manager->GetDevice(slot)->GetMapping();
    // The mapping is a copy; the device uses the new binding only after SetMapping.
    mapping.SetControl(70, new DigitalBinding(12));
    manager->GetDevice(slot)->SetMapping(mapping);
    SDL_JoystickSetVirtualButton(stick, 12, 1);
    EXPECT_TRUE(Update().GetDigital(70));
    EXPECT_TRUE(recorder->Take().empty());
    // Released before arming, since a button release is what completes a capture.
    SDL_JoystickSetVirtualButton(stick, 12, 0);
    Update();

    Arm(slot);
    SDL_JoystickSetVirtualButton(stick, 5, 1);
    Update();
    EXPECT_FALSE(captured) << "a press alone completes nothing";
    SDL_JoystickSetVirtualButton(stick, 5, 0);
    Update();
    ASSERT_TRUE(captured);
    EXPECT_EQ((Bound{captured->type, captured->id, captured->extra}), Button(5));
    // Covers both the press and the release that completed the capture.
    EXPECT_TRUE(recorder->Take().empty()) << "no event while a capture is armed";

    Arm(slot);
    // -9830 / 32768 is about -0.3, too small a push to be captured. Full deflection is enough, and
    // unlike a button the axis need not return first.
    SDL_JoystickSetVirtualAxis(stick, 0, -9830);  // 0.3 to the negative side
    Update();
    EXPECT_FALSE(captured);
    SDL_JoystickSetVirtualAxis(stick, 0, -32768);
    Update();
    ASSERT_TRUE(captured);
    EXPECT_EQ((Bound{captured->type, captured->id, captured->extra}), Axis(0, 0));
}

// A pad layer with one controller whose Y axis has an empty range.
class EmptyRangeLayer : public PadInput {
public:
    void Refresh() override {}
    bool IsPadConnected(uint32_t) const override { return false; }
    bool GetPadState(uint32_t, PadState&) const override { return false; }
    int32_t SetPadRumble(uint32_t, uint16_t, uint16_t) override { return 1; }
    std::vector<JoystickInfo> ListJoysticks() const override { return {}; }
    bool AcquireJoystick(int32_t) override { return true; }
    bool GetJoystickAxisRange(int32_t, int32_t axis, int32_t& minimum, int32_t& maximum) const override {
        // Axis 1 runs from 100 to 100, a width of zero that no reading can be scaled by. The other
        // five get a normal range, and an index from 6 up reports failure.
        minimum = axis == 1 ? 100 : 0;
        maximum = axis == 1 ? 100 : 65535;
        return axis < 6;
    }
    bool GetJoystickState(int32_t, JoystickState& state) const override {
        state = {};
        // The reading lies inside the empty range, at both of its ends, so the value alone does
        // not reveal that the axis is unusable.
        state.axes[1] = 100;
        return true;
    }
};

TEST(SdlJoystickDeviceTest, AnAxisWithAnEmptyRangeCountsAsMissing) {
    EmptyRangeLayer layer;
    NullWindow window(800, 600);
    WindowInputManager manager(60.0f, &window);
    // Built directly on the fake layer instead of through the manager, which was given no pad
    // layer. It is declared after the manager and so destroyed before it.
    SdlJoystickDevice device(&manager, 5);
    JoystickInfo info;
    info.handle = 1;
    info.numAxes = 6;
    info.numButtons = 12;
    ASSERT_TRUE(device.Init(&layer, info));
    // GetJoystickAxisRange succeeded for this axis; the empty range alone makes it unavailable,
    // and axis 0 is not affected.
    EXPECT_FALSE(device.GetAxisRange(1).available);
    EXPECT_TRUE(device.GetAxisRange(0).available);
    EXPECT_EQ(device.GetDefaultMapping().GetAnalog(1, 0), nullptr) << "no left stick without its Y";
    InputFrame frame;
    frame.Clear();
    EXPECT_TRUE(device.Sample(true, frame));
    // The raw reading of 100 must not reach the frame: without a binding the left stick's Y stays
    // at the cleared value.
    EXPECT_EQ(frame.mAnalog[1], 0.0f);
}

}  // namespace
