#pragma once
// The game pads and other game controllers as input reads them, in place of the platform's pad
// interfaces: up to four pads in the layout of the common gamepad (buttons, two sticks with y
// growing upwards, two triggers, two rumble motors), bound to user indices 0-3 as they are
// plugged in, and the other controllers present at start as plain joysticks (8 axes, 4 hats,
// 32 buttons). The client installs the SDL2 layer (platform/sdl/sdlpadinput.h); a process
// without one has no pads and no controllers.
#include <cstdint>
#include <string>
#include <vector>

// Button bits of a pad, one per button of the common gamepad.
enum PadButton : uint16_t {
    kPadDpadUp = 0x0001,
    kPadDpadDown = 0x0002,
    kPadDpadLeft = 0x0004,
    kPadDpadRight = 0x0008,
    kPadStart = 0x0010,
    kPadBack = 0x0020,
    kPadLeftThumb = 0x0040,
    kPadRightThumb = 0x0080,
    kPadLeftShoulder = 0x0100,
    kPadRightShoulder = 0x0200,
    kPadA = 0x1000,
    kPadB = 0x2000,
    kPadX = 0x4000,
    kPadY = 0x8000,
};

// One reading of a pad. Sticks run from -32768 to 32767 with y positive upwards; triggers 0-255.
struct PadState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0;
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
};

// Hat directions of a joystick state.
enum HatDirection : uint32_t { kHatUp = 1, kHatDown = 2, kHatLeft = 4, kHatRight = 8 };

// One reading of a controller: axes X, Y, Z, X, Y and Z rotation, two sliders (0-65535 when the
// axis exists), hats as HatDirection bits, buttons with bit 7 set while down.
struct JoystickState {
    static constexpr int32_t kNumAxes = 8;
    static constexpr int32_t kNumHats = 4;
    static constexpr int32_t kNumButtons = 32;
    int32_t axes[kNumAxes];
    uint32_t hats[kNumHats];
    uint8_t buttons[kNumButtons];
};
static_assert(sizeof(JoystickState) == 80, "the controller state keeps the 80-byte joystick layout");

// A controller present at start that is not a pad.
struct JoystickInfo {
    int32_t handle = -1;
    std::string instanceName;
    std::string productName;
    uint16_t vendor = 0;
    uint16_t product = 0;
    int32_t numAxes = 0;
    int32_t numButtons = 0;
};

class PadInput {
public:
    static constexpr uint32_t kMaxPads = 4;

    virtual ~PadInput() = default;

    // Reads every pad and controller once and notices pads plugged in or pulled out; a new pad
    // takes the lowest free user index. The input update calls it before it samples.
    virtual void Refresh() = 0;

    // Pads, by user index 0-3, as the last Refresh read them. False: no pad there.
    virtual bool IsPadConnected(uint32_t user) const = 0;
    virtual bool GetPadState(uint32_t user, PadState& state) const = 0;
    // Both motors' speeds (0-65535); 0 on success, else an error number.
    virtual int32_t SetPadRumble(uint32_t user, uint16_t left, uint16_t right) = 0;

    // The controllers present now that are not pads.
    virtual std::vector<JoystickInfo> ListJoysticks() const = 0;
    // Whether the controller can be read now (it may come back later).
    virtual bool AcquireJoystick(int32_t handle) = 0;
    // The axis's range; false when the controller lacks the axis.
    virtual bool GetJoystickAxisRange(int32_t handle, int32_t axis, int32_t& minimum, int32_t& maximum) const = 0;
    // The state of the last Refresh; false when the controller cannot be read.
    virtual bool GetJoystickState(int32_t handle, JoystickState& state) const = 0;
};

// The process's pad layer; null without one. The client installs it before the input manager is made.
PadInput* GetPadInput();
void InstallPadInput(PadInput* pads);
