/*
 * Reads a plain controller, turns its raw state into frame inputs and reports what changed since
 * the sample before. Init measures the axes and acquires the controller before it picks default
 * bindings, because those depend on the axes and product found. Sample then reads a state, lets
 * ProcessChanges compare it with mPrevious for events or a capture, evaluates the mapping through
 * BindingValue and stores the state for the next round. Once mDisconnected is set, sampling stops
 * until CheckDisconnected acquires the controller again.
 */
#include "inputlib/sdljoystickdevice.h"

#include <algorithm>
#include <cstring>

namespace {

// Hat direction bits in the order their events go out, with their pad key codes.
struct HatEvent {
    uint32_t bit;
    int32_t code;
};
constexpr HatEvent kHatEvents[] = {{kHatUp, 13}, {kHatDown, 15}, {kHatLeft, 16}, {kHatRight, 14}};
// Also limits captures, since ProcessChanges looks no further; higher button numbers still work in
// a mapping.
constexpr int32_t kEventButtons = 12;

}  // namespace

SdlJoystickDevice::SdlJoystickDevice(Input::IInputManager* manager, int32_t deviceId) : InputDevice(manager, deviceId) {}

bool SdlJoystickDevice::Init(PadInput* pads, const JoystickInfo& info) {
    if (!pads || info.numAxes < kMinAxes || info.numButtons < kMinButtons) return false;
    mPads = pads;
    mHandle = info.handle;
    mInstanceName = info.instanceName;
    mProductName = info.productName;
    mProductCode = static_cast<uint32_t>(info.product) << 16 | info.vendor;
    for (int32_t axis = 0; axis < JoystickState::kNumAxes; ++axis) {
        int32_t minimum = 0;
        int32_t maximum = 0;
        // An empty range would divide by zero: such an axis counts as missing.
        const bool read = pads->GetJoystickAxisRange(mHandle, axis, minimum, maximum) && maximum > minimum;
        // Converted to float before subtracting, so a very wide range cannot overflow int32_t. A
        // range of 0 to 65535 gives 32767.5.
        mAxes[axis] = {read, read ? (static_cast<float>(maximum) - static_cast<float>(minimum)) * 0.5f : 0.0f};
    }
    if (!pads->AcquireJoystick(mHandle)) return false;
    ControlMapping defaults;
    mDeviceType = FillDefaultMapping(defaults, mAxes, mProductCode, mProductName);
    SetDefaultMapping(defaults);
    ResetMappingToDefault();
    CheckDisconnected();
    return true;
}

bool SdlJoystickDevice::CheckDisconnected() {
    mDisconnected = mPads && mPads->AcquireJoystick(mHandle) ? 0 : 1;
    return mDisconnected != 0;
}

// For a range of 0 to 65535, raw 0 gives -1 and 65535 gives 1. A missing axis reads as centred,
// which also avoids dividing by its zero halfRange.
float SdlJoystickDevice::NormalisedAxis(const JoystickState& state, int32_t axis) const {
    const AxisRange& range = mAxes[axis];
    if (!range.available) return 0.0f;
    return (static_cast<float>(state.axes[axis]) - range.halfRange) / range.halfRange;
}

// An analog binding covers one half of its axis: at -0.4, extra 0 gives 0.4 and extra 1 is clamped
// to 0. Ids outside the state's arrays read as 0. The binding must not be null.
float SdlJoystickDevice::BindingValue(const ControlBinding* binding, const JoystickState& state) const {
    const int32_t id = binding->GetId();
    switch (binding->GetType()) {
        case Input::Digital:
            return id >= 0 && id < JoystickState::kNumButtons && (state.buttons[id] & 0x80) ? 1.0f : 0.0f;
        case Input::Analog: {
            if (id < 0 || id >= JoystickState::kNumAxes) return 0.0f;
            float value = NormalisedAxis(state, id);
            if (binding->GetExtra() != 1) value = -value;
            return std::clamp(value, 0.0f, 1.0f);
        }
        case Input::POV: {
            if (id < 0 || id >= JoystickState::kNumHats) return 0.0f;
            // A mask of up and right needs both bits set, while a mask of up alone also matches on
            // that diagonal.
            const uint32_t mask = static_cast<uint32_t>(binding->GetExtra());
            return (state.hats[id] & mask) == mask ? 1.0f : 0.0f;
        }
        default:
            return 0.0f;
    }
}

bool SdlJoystickDevice::Sample(bool, InputFrame& frame) {
    if (mDisconnected) return false;
    JoystickState state;
    // Clears any padding too, because ProcessChanges compares whole states with memcmp.
    std::memset(&state, 0, sizeof state);
    if (!mPads->GetJoystickState(mHandle, state)) {
        mDisconnected = 1;
        return false;
    }
    ProcessChanges(state);
    for (int32_t input = 0; input < Input::NumDigitalInputs; ++input)
        if (const ControlBinding* binding = mMapping.GetDigital(input); binding && BindingValue(binding, state) > kThreshold)
            frame.SetDigital(input);
    // An analog input needs both sides bound; otherwise the frame's value is left as it came. Each
    // side gives 0 to 1, so 0.2 positive against 0.7 negative gives -0.5.
    for (int32_t analog = 0; analog < Input::NumInputs; ++analog) {
        const ControlBinding* negative = mMapping.GetAnalog(analog, 0);
        const ControlBinding* positive = mMapping.GetAnalog(analog, 1);
        if (negative && positive)
            frame.mAnalog[analog] =
                std::clamp(BindingValue(positive, state) - BindingValue(negative, state), -1.0f, 1.0f);
    }
    mPrevious = state;
    return true;
}

void SdlJoystickDevice::ProcessChanges(const JoystickState& state) {
    enum class Item { kNone, kHat, kButton };
    Item lastItem = Item::kNone;
    int32_t lastIndex = 0;
    int32_t lastType = 0;
    uint32_t lastBit = 0;
    const bool armed = IsCaptureArmed();
    auto post = [&](int32_t type, int32_t code) {
        // Recorded even while a capture is armed, because the capture below needs to know whether
        // the last change was a release.
        lastType = type;
        if (armed) return;
        InputEvent event;
        event.mType = type;
        event.mDeviceId = mDeviceId;
        event.mCode = code;
        PostEvent(event);
    };
    for (int32_t hat = 0; hat < JoystickState::kNumHats; ++hat) {
        if (state.hats[hat] == mPrevious.hats[hat]) continue;
        lastItem = Item::kHat;
        lastIndex = hat;
        for (const HatEvent& entry : kHatEvents) {
            const bool had = (mPrevious.hats[hat] & entry.bit) != 0;
            if (had == ((state.hats[hat] & entry.bit) != 0)) continue;
            lastBit = entry.bit;
            post(had ? Input::GamepadButtonUp : Input::GamepadButtonDown, entry.code);
        }
    }
    for (int32_t button = 0; button < kEventButtons; ++button) {
        if (state.buttons[button] == mPrevious.buttons[button]) continue;
        lastItem = Item::kButton;
        lastIndex = button;
        post((mPrevious.buttons[button] & 0x80) ? Input::GamepadButtonUp : Input::GamepadButtonDown, button + 1);
    }
    if (!armed || std::memcmp(&state, &mPrevious, sizeof state) == 0) return;
    ControlBinding* captured = nullptr;
    // Buttons and hats complete a capture only on release, and the last change found decides: with
    // buttons 3 and 7 released in one sample, 7 is taken, and a button change outranks a hat
    // change.
    if (lastItem == Item::kButton) {
        if (lastType == Input::GamepadButtonUp) captured = new DigitalBinding(lastIndex);
    } else if (lastItem == Item::kHat) {
        if (lastType == Input::GamepadButtonUp) captured = new POVBinding(lastIndex, static_cast<int32_t>(lastBit));
    } else {
        for (int32_t axis = 0; axis < JoystickState::kNumAxes; ++axis) {
            if (state.axes[axis] == mPrevious.axes[axis]) continue;
            // Reached only when no hat or event button changed, and only for the first axis that
            // did. At -0.6 the direction is 0 and the value 0.6, enough to capture. Clone is
            // needed because candidate is a local.
            AxisBinding candidate(axis, NormalisedAxis(state, axis) > 0.0f ? 1 : 0);
            if (BindingValue(&candidate, state) >= 0.5f) captured = candidate.Clone();
            break;
        }
    }
    if (captured) DeliverCapture(captured);
}
