// The default mapping of a plain game controller: the sticks from the axes it has, the first hat
// as the D-pad, and the buttons by product.
#include <cstring>

#include "inputlib/sdljoystickdevice.h"
#include "systemlib/logger.h"

namespace {

// These numbers serve twice, as positions in the axes array and as the axis number given to an
// AxisBinding, so both must keep this order.
enum Axis : int32_t { kX, kY, kZ, kRotX, kRotY, kRotZ, kSlider0, kSlider1 };

// The vendor sits in the low half and the product in the high half, so Product(0x0810, 0x0003) is
// 0x00030810; the productCode given to FillDefaultMapping must be packed the same way to match a
// case.
constexpr uint32_t Product(uint16_t vendor, uint16_t product) { return static_cast<uint32_t>(product) << 16 | vendor; }

// Turns button and axis numbers into bindings. Its helpers fix which slots belong together, so a
// product's layout is told by the order of the numbers; every slot gets a binding object of its
// own.
class Defaults {
public:
    explicit Defaults(ControlMapping& mapping) : mMapping(mapping) {}

    void Button(std::initializer_list<int32_t> slots, int32_t button) {
        for (int32_t slot : slots) mMapping.SetControl(slot, new DigitalBinding(button));
    }
    void Axis(std::initializer_list<int32_t> slots, int32_t axis, int32_t direction) {
        for (int32_t slot : slots) mMapping.SetControl(slot, new AxisBinding(axis, direction));
    }
    // Analog input a: half 0 and half 1 on one axis, with the directions given.
    void Analog(int32_t analog, int32_t axis, int32_t negativeDirection, int32_t positiveDirection) {
        mMapping.SetAnalogControl(analog, 0, new AxisBinding(axis, negativeDirection));
        mMapping.SetAnalogControl(analog, 1, new AxisBinding(axis, positiveDirection));
    }
    // A right stick on two axes: slots 56 and 57 and analog 2 on the first, analog 3 on the second.
    void RightStick(int32_t xAxis, int32_t yAxis, bool yInverted) {
        Axis({56}, xAxis, 0);
        Axis({57}, xAxis, 1);
        Analog(2, xAxis, 0, 1);
        // Inverting swaps the directions: half 0 of analog 3 then follows direction 1 of yAxis,
        // and half 1 follows direction 0. Analog 2 and slots 56 and 57 are not affected.
        if (yInverted)
            Analog(3, yAxis, 1, 0);
        else
            Analog(3, yAxis, 0, 1);
    }
    // Face(2, 0, 1, 3) puts button 2 on slots 47, 48 and 66, button 0 on 2 and 49, button 1 on 3
    // and 52, and button 3 on 0, 53 and 67.
    void Face(int32_t a, int32_t b, int32_t c, int32_t d) {
        Button({47, 48, 66}, a);
        Button({2, 49}, b);
        Button({3, 52}, c);
        Button({0, 53, 67}, d);
    }
    void Shoulders(int32_t a, int32_t b, int32_t c, int32_t d) {
        Button({4, 58}, a);
        Button({7, 59}, b);
        Button({5, 44, 54}, c);
        Button({8, 43, 55}, d);
    }
    void Menu(int32_t a, int32_t b, int32_t c, int32_t d) {
        Button({14}, a);
        Button({15}, b);
        Button({6, 68}, c);
        Button({9, 65, 69}, d);
    }
    void Standard() {
        Face(0, 1, 2, 3);
        Shoulders(4, 5, 6, 7);
        Menu(8, 9, 10, 11);
    }
    // Here the last two slot groups of Shoulders share one axis, direction 0 for the first and
    // direction 1 for the second. That leaves only buttons 4 and 5 for the other two, so Menu
    // starts at 6.
    void TriggersOnAxis(int32_t axis) {
        Face(2, 0, 1, 3);
        Menu(6, 7, 8, 9);
        Button({4, 58}, 4);
        Button({7, 59}, 5);
        Axis({5, 44, 54}, axis, 0);
        Axis({8, 43, 55}, axis, 1);
    }

private:
    ControlMapping& mMapping;
};

// A stick is bound only when both of its axes exist. For the right stick the first available pair
// wins: with Z, X-rot, Y-rot and Z-rot all present, X-rot and Y-rot are taken.
void CommonDefaults(Defaults& set, const SdlJoystickDevice::AxisRange (&axes)[JoystickState::kNumAxes]) {
    LOG(0, 1, "SetCommonDefaultControlMapping");
    if (axes[kX].available && axes[kY].available) {
        LOG(0, 1, "   X-pos and Y-pos available (Left Stick)");
        set.Analog(0, kX, 0, 1);
        // The controller's Y grows downwards.
        set.Analog(1, kY, 1, 0);
    }
    if (axes[kRotX].available && axes[kRotY].available) {
        LOG(0, 1, "   X-rot and Y-rot available (Right Stick)");
        set.RightStick(kRotX, kRotY, false);
    } else if (axes[kZ].available && axes[kRotZ].available) {
        LOG(0, 1, "   Z-pos and Z-rot available (Right Stick)");
        set.RightStick(kRotZ, kZ, false);
    } else if (axes[kZ].available && axes[kRotX].available) {
        LOG(0, 1, "   Z-pos and X-rot available (Right Stick, PS3 Controller)");
        set.RightStick(kZ, kRotX, true);
    }
}

}  // namespace

int32_t SdlJoystickDevice::FillDefaultMapping(ControlMapping& mapping, const AxisRange (&axes)[JoystickState::kNumAxes],
                                              uint32_t productCode, const std::string& productName) {
    // Cleared first because the steps below set only what they name; a slot none of them names
    // must end up empty.
    mapping.Clear();
    Defaults set(mapping);
    CommonDefaults(set, axes);
    // The first hat is the D-pad.
    constexpr struct {
        int32_t slots[2];
        uint32_t bit;
    } kDpad[] = {{{10, 51}, kHatUp}, {{11, 46}, kHatDown}, {{12, 50}, kHatLeft}, {{13, 45}, kHatRight}};
    for (const auto& entry : kDpad)
        for (int32_t slot : entry.slots) mapping.SetControl(slot, new POVBinding(0, static_cast<int32_t>(entry.bit)));

    // The name parts tell apart controllers that report the same product code. The search is
    // case-sensitive and finds the part anywhere in the name.
    const bool steel = productName.find("Steel") != std::string::npos;
    const bool rike = productName.find("rike") != std::string::npos;
    int32_t type = Input::GenericPad;
    switch (productCode) {
        case Product(0x0810, 0x0003):
            set.Face(3, 2, 1, 0), set.Shoulders(4, 5, 6, 7), set.Menu(8, 9, 10, 11);
            break;
        case Product(0x0079, 0x0006):
            if (steel)
                set.Face(2, 0, 1, 3), set.Shoulders(4, 5, 6, 7), set.Menu(8, 9, 10, 11);
            else
                set.Face(3, 2, 1, 0), set.Shoulders(4, 5, 7, 6), set.Menu(10, 11, 8, 9);
            break;
        case Product(0x0E8F, 0x0012):
            if (rike)
                set.Face(3, 2, 1, 0);
            else
                set.Face(0, 2, 3, 1);
            set.Shoulders(4, 5, 6, 7), set.Menu(8, 9, 10, 11);
            break;
        case Product(0x06A3, 0x0109):
        case Product(0x06A3, 0x3509):
        case Product(0x06A3, 0xFF0C):
            // Two single Button calls stand in for Menu, so slots 9, 14, 65, 68 and 69 get no
            // binding from this case.
            set.Face(0, 2, 3, 1), set.Shoulders(4, 5, 6, 7), set.Button({6}, 8), set.Button({15}, 9);
            break;
        case Product(0x06A3, 0xFF0D):
            set.Face(0, 1, 2, 3), set.Shoulders(4, 5, 6, 7), set.Button({14}, 8), set.Button({15}, 9);
            break;
        case Product(0x1A34, 0x0203):
            set.Face(0, 1, 2, 3), set.Shoulders(4, 5, 6, 7), set.Menu(8, 10, 9, 11);
            break;
        case Product(0x1A34, 0x0802):
            // TriggersOnAxis has already set slots 6 and 9 to buttons 8 and 9, so the Axis calls
            // must come after it; slots 65, 68 and 69 stay on the buttons.
            set.TriggersOnAxis(kSlider0), set.Axis({6}, kZ, 0), set.Axis({9}, kZ, 1);
            break;
        case Product(0x1A34, 0x0806):
        case Product(0x1A34, 0x0807):
            set.Face(2, 0, 1, 3), set.Shoulders(4, 5, 6, 7), set.Menu(8, 9, 10, 11);
            break;
        case Product(0x054C, 0x0268):
            set.Face(3, 2, 1, 0), set.Shoulders(6, 7, 4, 5), set.Menu(8, 11, 9, 10);
            break;
        case Product(0x054C, 0x05C4):
            set.Standard();
            // Runs after CommonDefaults and binds the right stick anew to Z and Z-rot with Y
            // inverted, whichever pair was picked there.
            set.RightStick(kZ, kRotZ, true);
            type = Input::DualShock4;
            break;
        case Product(0x044F, 0xB312):
        case Product(0x044F, 0xB315):
        case Product(0x044F, 0xB322):
            set.Face(1, 0, 2, 3), set.Shoulders(4, 6, 5, 7), set.Button({14}, 10), set.Button({15}, 9);
            break;
        case Product(0x044F, 0xB320):
            set.Face(1, 0, 2, 3), set.Shoulders(4, 6, 5, 7), set.Menu(8, 9, 10, 11);
            break;
        case Product(0x044F, 0xD003):
        case Product(0x044F, 0xD008):
        case Product(0x06A3, 0xF518):
            set.Standard(), set.Axis({6}, kZ, 0), set.Axis({9}, kZ, 1);
            break;
        case Product(0x12BD, 0xC004):
            set.Face(3, 2, 1, 0), set.Shoulders(4, 5, 6, 7), set.Menu(11, 9, 10, 8);
            break;
        case Product(0x046D, 0xC211):
            set.Face(0, 3, 4, 1), set.Shoulders(6, 7, 9, 10), set.Button({14}, 2), set.Button({15}, 8);
            break;
        case Product(0x046D, 0xC242):
            set.TriggersOnAxis(kZ);
            break;
        default:
            set.Standard();
            break;
    }
    return type;
}
