/*
 * Samples one pad by user number and turns its buttons, sticks and triggers into frame inputs, key
 * events and captures. ProcessKeystrokes compares the new reading with the one before and keeps it
 * in mState, from which BuildFrame then works, so that order matters. Digital inputs go through a
 * list that PlanBindings prepares again when the mapping version changes; analog inputs are
 * evaluated by BindingValue. CheckDisconnected follows the connection and clears the stored
 * readings when it changes.
 */
#include "inputlib/sdlpaddevice.h"

#include <algorithm>
#include <cstdio>

#include "inputlib/padkeystrokes.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

constexpr float kStickScale = 1.0f / 32768.0f;

// Axis entries are bound in the positive direction, so a slot needing the negative one is set
// separately in FillDefaultMapping.
struct DefaultSlot {
    int32_t slot;
    bool axis;
    int32_t id;  // button mask or trigger axis
};

constexpr DefaultSlot kDefaults[] = {
    {0, false, kPadY},          {2, false, kPadA},           {3, false, kPadB},          {4, false, kPadLeftShoulder},
    {5, true, 4},               {6, false, kPadLeftThumb},   {7, false, kPadRightShoulder}, {8, true, 5},
    {9, false, kPadRightThumb}, {10, false, kPadDpadUp},     {11, false, kPadDpadDown},  {12, false, kPadDpadLeft},
    {13, false, kPadDpadRight}, {14, false, kPadBack},       {15, false, kPadStart},     {43, true, 5},
    {44, true, 4},              {45, false, kPadDpadRight},  {46, false, kPadDpadDown},  {47, false, kPadX},
    {48, false, kPadX},         {49, false, kPadA},          {50, false, kPadDpadLeft},  {51, false, kPadDpadUp},
    {52, false, kPadB},         {53, false, kPadY},          {54, true, 4},              {55, true, 5},
    {58, false, kPadLeftShoulder}, {59, false, kPadRightShoulder}, {65, false, kPadRightThumb}, {66, false, kPadX},
    {67, false, kPadY},         {68, false, kPadLeftThumb},  {69, false, kPadRightThumb},
};

}  // namespace

SdlPadDevice::SdlPadDevice(Input::IInputManager* manager, int32_t deviceId, uint32_t userId, PadInput* pads)
    : InputDevice(manager, deviceId), mUserId(userId), mPads(pads) {
    ORVU_ASSERT_TEXT(mUserId <= 3, "mUserId >= 0 && mUserId <= 3");
    // User 0 is shown as [1]. snprintf returns the length it needed, so the assert below also
    // catches a name cut short.
    const int i = std::snprintf(mProductName, sizeof mProductName, "Xbox360 Controller [%d]", static_cast<int>(userId) + 1);
    ORVU_ASSERT(i >= 0 && i < static_cast<int>(sizeof(mProductName)));
    ControlMapping defaults;
    FillDefaultMapping(defaults);
    SetDefaultMapping(defaults);
    ResetMappingToDefault();
    CheckDisconnected();
}

void SdlPadDevice::FillDefaultMapping(ControlMapping& mapping) {
    for (const DefaultSlot& entry : kDefaults)
        mapping.SetControl(entry.slot, entry.axis ? static_cast<ControlBinding*>(new AxisBinding(entry.id, 1))
                                                  : new DigitalBinding(entry.id));
    mapping.SetControl(56, new AxisBinding(2, 0));
    mapping.SetControl(57, new AxisBinding(2, 1));
    // Each analog input takes the pad axis of its own number, with the negative half on side 0 and
    // the positive half on side 1, as BuildFrame expects.
    for (int32_t axis = 0; axis < Input::NumInputs; ++axis) {
        mapping.SetAnalogControl(axis, 0, new AxisBinding(axis, 0));
        mapping.SetAnalogControl(axis, 1, new AxisBinding(axis, 1));
    }
}

bool SdlPadDevice::CheckDisconnected() {
    const int32_t disconnected = mPads && mPads->IsPadConnected(mUserId) ? 0 : 1;
    // Acts only on a change, so repeated checks of a connected pad neither wipe its state nor
    // disturb running vibration.
    if (disconnected != mDisconnected) {
        mDisconnected = disconnected;
        // Connecting starts with an empty list; pulling the pad drops what ran.
        mVibrator.SetEnabled(disconnected == 0);
        // The next reading is compared with a pad at rest, so a button already held on connecting
        // counts as newly pressed.
        mState = PadState();
        mPreviousState = PadState();
    }
    return mDisconnected != 0;
}

bool SdlPadDevice::Sample(bool, InputFrame& frame) {
    if (mDisconnected) return false;
    PadState state;
    if (!mPads || !mPads->GetPadState(mUserId, state)) {
        mDisconnected = 1;
        return true;
    }
    ProcessKeystrokes(state);
    BuildFrame(frame);
    return true;
}

void SdlPadDevice::ProcessKeystrokes(const PadState& state) {
    mPreviousState = mState;
    mState = state;
    PadKeystrokes::ForEachChange(mPreviousState, mState, [this](const PadKeystrokes::Key& key, bool down) {
        if (IsCaptureArmed()) {
            // Only a released key that names a binding completes a capture.
            if (!down && key.capture != PadKeystrokes::kNoCapture) DeliverCapture(PadKeystrokes::MakeCaptureBinding(key));
            return;
        }
        InputEvent event;
        event.mType = down ? Input::GamepadButtonDown : Input::GamepadButtonUp;
        event.mDeviceId = mDeviceId;
        event.mCode = key.code;
        PostEvent(event);
    });
}

// A stick at -16384 reads 0.5 through a negative binding and is clamped to 0 through a positive
// one. Triggers ignore the direction, as their byte has no negative half. Other types and axis ids
// read 0.
float SdlPadDevice::BindingValue(const ControlBinding* binding) const {
    float value = 0.0f;
    if (binding->GetType() == Input::Digital) {
        value = (mState.buttons & binding->GetId()) != 0 ? 1.0f : 0.0f;
    } else if (binding->GetType() == Input::Analog) {
        const int16_t sticks[4] = {mState.thumbLX, mState.thumbLY, mState.thumbRX, mState.thumbRY};
        const int32_t axis = binding->GetId();
        if (axis >= 0 && axis < 4) {
            value = static_cast<float>(sticks[axis]) * kStickScale;
            if (binding->GetExtra() != 1) value = -value;
        } else if (axis == 4 || axis == 5) {
            value = static_cast<float>(axis == 4 ? mState.leftTrigger : mState.rightTrigger) / 255.0f;
        }
    }
    return std::clamp(value, 0.0f, 1.0f);
}

// Flattens the mapping so that a sample skips unbound inputs and the sorting by type. The entries
// keep pointers to the mapping's bindings, so a change to the mapping has to move mMappingVersion
// before the next BuildFrame, or IsOn would use old pointers.
void SdlPadDevice::PlanBindings() {
    mBoundVersion = mMappingVersion;
    mBoundCount = 0;
    for (int32_t input = 0; input < Input::NumDigitalInputs; ++input) {
        const ControlBinding* binding = mMapping.GetDigital(input);
        if (!binding) continue;
        Bound bound = {input, Source::kNone, 1, binding->GetId(), binding};
        const int32_t id = binding->GetId();
        // Tested first, so such a binding goes through BindingValue whatever type it reports.
        if (IsOwnBinding(binding)) {
            bound.source = Source::kOwn;
        } else if (binding->GetType() == Input::Digital) {
            bound.source = Source::kButtons;
        } else if (binding->GetType() == Input::Analog && id >= 0 && id < 4) {
            bound.source = Source::kStick;
            bound.sign = binding->GetExtra() == 1 ? 1 : -1;
        } else if (binding->GetType() == Input::Analog && (id == 4 || id == 5)) {
            bound.source = Source::kTrigger;
            bound.id = id - 4;
        }
        mBound[mBoundCount++] = bound;
    }
}

// The threshold in raw units: a stick value v / 32768 passes 0.3 from 9831 up, a trigger byte
// b / 255 from 77 up.
bool SdlPadDevice::IsOn(const Bound& bound) const {
    // The highest raw values that are still off; they have to move along with kThreshold, which
    // own bindings use. The keystroke limits are separate: a trigger at 50 counts as a pressed key
    // (above 30) yet leaves its digital input off.
    constexpr int32_t kStickThreshold = 9830;
    constexpr int32_t kTriggerThreshold = 76;
    switch (bound.source) {
        case Source::kButtons:
            return (mState.buttons & bound.id) != 0;
        case Source::kStick: {
            const int16_t sticks[4] = {mState.thumbLX, mState.thumbLY, mState.thumbRX, mState.thumbRY};
            // Works in 32 bits because -32768 with its sign turned is 32768, which int16_t cannot
            // hold.
            return bound.sign * static_cast<int32_t>(sticks[bound.id]) > kStickThreshold;
        }
        case Source::kTrigger:
            return (bound.id == 0 ? mState.leftTrigger : mState.rightTrigger) > kTriggerThreshold;
        case Source::kOwn:
            return BindingValue(bound.binding) > kThreshold;
        default:
            return false;
    }
}

void SdlPadDevice::BuildFrame(InputFrame& frame) {
    const ControlMapping& mapping = mMapping;
    if (mBoundVersion != mMappingVersion) PlanBindings();
    for (int32_t index = 0; index < mBoundCount; ++index)
        if (IsOn(mBound[index])) frame.SetDigital(mBound[index].input);
    // With a stick at -16384 the negative side gives 0.5 and the positive side 0, so the input is
    // -0.5. An input with only one side bound keeps the value the frame came with.
    for (int32_t analog = 0; analog < Input::NumInputs; ++analog) {
        const ControlBinding* negative = mapping.GetAnalog(analog, 0);
        const ControlBinding* positive = mapping.GetAnalog(analog, 1);
        if (negative && positive)
            frame.mAnalog[analog] = std::clamp(BindingValue(positive) - BindingValue(negative), -1.0f, 1.0f);
    }
}

void SdlPadDevice::SetVibration(double magnitude) {
    // The magnitude must lie in 0 to 1, as a product outside the range of uint16_t has no defined
    // conversion. 0.5 gives 32767, the fraction being dropped.
    const auto speed = static_cast<uint16_t>(magnitude * 65535.0);
    // Without a pad layer the call counts as failed and is logged like any other nonzero result.
    const int32_t result = mPads ? mPads->SetPadRumble(mUserId, speed, speed) : 1167;
    if (result == 0) return;
    const int user = static_cast<int>(mUserId);
    if (GetDeviceType() == Input::SteamDeck)
        LOG(0, 1, "SteamDeckDevice::SetVibration failed. XInputSetState( %d, {%d, %d} ) with err %d", user, speed, speed,
            result);
    else
        LOG(0, 1, "XInputDevice::SetVibration failed. XInputSetState( %d, {%d, %d} ) with err %d", user, speed, speed,
            result);
}
