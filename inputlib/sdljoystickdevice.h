#pragma once
// A game controller that is not a pad (a joystick, a wheel, an older pad), read through the pad
// layer's plain-controller form: 8 axes, 4 hats and 32 buttons. Its default mapping comes from
// the axes it has and from a table of known products (USB vendor and product ids, and for two
// of them a word in the product name). It posts events for hats and buttons 0-11, captures
// released buttons and hat directions and far-moved axes, and has no motors.
#include <cstdint>
#include <string>

#include "inputlib/inputdevice.h"
#include "platform/padinput.h"

class SdlJoystickDevice : public InputDevice {
public:
    // A binding value above this turns its digital input on.
    static constexpr float kThreshold = 0.16f;
    static constexpr int32_t kMinAxes = 2;
    static constexpr int32_t kMinButtons = 8;
    // The product code of a DualShock 4 (product << 16 | vendor).
    static constexpr uint32_t kDualShock4 = 0x05C4054C;

    struct AxisRange {
        bool available = false;
        float halfRange = 0.0f;
    };

    SdlJoystickDevice(Input::IInputManager* manager, int32_t deviceId);

    // Takes the controller; false (the device is to be destroyed) when it has fewer than 2 axes
    // or 8 buttons or cannot be acquired.
    bool Init(PadInput* pads, const JoystickInfo& info);

    bool Sample(bool active, InputFrame& frame) override;
    bool CheckDisconnected() override;
    const char* GetName() const override { return mInstanceName.c_str(); }
    const char* GetProductName() const override { return mProductName.c_str(); }
    int32_t GetDeviceType() const override { return mDeviceType; }

    uint32_t GetProductCode() const { return mProductCode; }
    const AxisRange& GetAxisRange(int32_t axis) const { return mAxes[axis]; }

    // The default bindings for a controller of these axes, product code and product name; the
    // device type (generic or DualShock 4) it implies.
    static int32_t FillDefaultMapping(ControlMapping& mapping, const AxisRange (&axes)[JoystickState::kNumAxes],
                                      uint32_t productCode, const std::string& productName);
    // The value (0 to 1) of a binding in a state.
    float BindingValue(const ControlBinding* binding, const JoystickState& state) const;

private:
    float NormalisedAxis(const JoystickState& state, int32_t axis) const;
    void ProcessChanges(const JoystickState& state);

    PadInput* mPads = nullptr;
    int32_t mHandle = -1;
    int32_t mDeviceType = Input::GenericPad;
    std::string mInstanceName;
    std::string mProductName;
    uint32_t mProductCode = 0;
    AxisRange mAxes[JoystickState::kNumAxes];
    JoystickState mPrevious = {};
};
