#pragma once
// A game pad in one of the pad slots (user index 0-3), read through the pad layer
// (platform/padinput.h): buttons, sticks and triggers through its mapping, its keystrokes as
// pad events, captures from released keys, and its two motors driven by its vibrator. The slot
// stays when no pad is plugged in; it reports itself disconnected then.
#include <cstdint>

#include "inputlib/inputdevice.h"
#include "platform/padinput.h"

class SdlPadDevice : public InputDevice {
public:
    // A binding value above this turns its digital input on.
    static constexpr float kThreshold = 0.3f;

    SdlPadDevice(Input::IInputManager* manager, int32_t deviceId, uint32_t userId, PadInput* pads);

    bool SupportsVibration() const override { return true; }
    bool Sample(bool active, InputFrame& frame) override;
    bool CheckDisconnected() override;
    const char* GetName() const override { return mProductName; }
    const char* GetProductName() const override { return mProductName; }
    int32_t GetDeviceType() const override { return Input::Xbox360; }
    void SetVibration(double magnitude) override;

    uint32_t GetUserId() const { return mUserId; }
    // The default bindings of every pad.
    static void FillDefaultMapping(ControlMapping& mapping);

protected:
    // The value (0 to 1) of a binding in the last reading.
    virtual float BindingValue(const ControlBinding* binding) const;
    // Whether the binding reads state of the derived device rather than the pad.
    virtual bool IsOwnBinding(const ControlBinding* binding) const { return false; }
    void ProcessKeystrokes(const PadState& state);
    void BuildFrame(InputFrame& frame);

    const uint32_t mUserId;
    PadInput* const mPads;
    char mProductName[23] = {};
    // The reading the frame is built from, and the one before it (for keystrokes).
    PadState mState;
    PadState mPreviousState;

private:
    // The bound digital inputs of the current mapping, rebuilt when it changes: a sample visits
    // only these, and tells "above the threshold" from the raw reading.
    enum class Source : uint8_t { kButtons, kStick, kTrigger, kNone, kOwn };
    struct Bound {
        int32_t input;
        Source source;
        int8_t sign;    // kStick: +1 the positive side, -1 the negative
        int32_t id;     // kButtons: the mask; kStick: the stick axis; kTrigger: 0 left, 1 right
        const ControlBinding* binding;
    };
    void PlanBindings();
    bool IsOn(const Bound& bound) const;
    Bound mBound[Input::NumDigitalInputs] = {};
    int32_t mBoundCount = 0;
    uint32_t mBoundVersion = UINT32_MAX;
};
