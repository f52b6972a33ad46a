#pragma once
// The keyboard and the mouse as one device, always slot 0. It learns of keys and buttons only
// from the game window's messages (window thread) and is sampled on the update thread: per-key
// and per-button state queues carry each press and release across, so a tap between two samples
// is still seen down for one sample. Bindings are virtual keys or mouse button ids with an exact
// set of modifier keys; a combination silences the plain key through the conflict masks.
//
// Shared between the threads: the queues (one writer per index), the current key and button
// states, the positions, the activity counter and the wheel notches, all atomics. The rest
// belongs to the sampler, which runs under the manager's lock.
#include <atomic>
#include <cstdint>

#include "inputlib/inputdevice.h"
#include "inputlib/keycodes.h"
#include "inputlib/statequeue.h"

class KeyboardMouseDevice : public InputDevice {
public:
    static constexpr const char* kName = "Keyboard and Mouse";
    // Samples without mouse activity after which the frame's x word loses its activity bit.
    static constexpr int32_t kActiveSamples = 20;

    KeyboardMouseDevice(Input::IInputManager* manager, int32_t deviceId);

    bool Sample(bool active, InputFrame& frame) override;
    bool CheckDisconnected() override { return IsDisconnected(); }
    void ResetState() override;
    const char* GetName() const override { return kName; }
    const char* GetProductName() const override { return kName; }
    int32_t GetDeviceType() const override { return Input::KeyboardMouse; }
    // Like the base, but the pointer keeps its place.
    void BeginMapControl(const MapControlRequest& request) override;
    void DescribeBinding(const ControlBinding& binding, InputDescription& description) const override;
    void HandleWindowMessage(GameWindow* window, const WindowMessage& message) override;

    // The keyboard device's default bindings.
    static void FillDefaultMapping(ControlMapping& mapping);

private:
    static constexpr int32_t kNumKeys = KeyCodes::kNumVirtualKeys;
    static constexpr int32_t kNumButtons = Input::NumMouseButtons;
    static constexpr int32_t kWheelUp = Input::MB_WheelUp - Input::MB_First;
    static constexpr int32_t kWheelDown = Input::MB_WheelDown - Input::MB_First;

    struct Position {
        int32_t x;
        int32_t y;
    };
    static uint64_t Pack(Position position);
    static Position Unpack(uint64_t packed);

    void OnKeyDown(uint32_t virtualKey);
    void OnKeyUp(uint32_t virtualKey);
    void OnMouseMessage(GameWindow* window, const WindowMessage& message);
    void Post(int32_t type, int32_t code, float value = 0.0f) const;

    void DrainQueues();
    void TryCapture();
    void BuildFrame(InputFrame& frame) const;
    // Key state for 0-254, button state for 1000-1006, up for anything else.
    bool IsInputDown(int32_t id) const;
    bool IsBindingActive(const ControlBinding* binding, int32_t heldModifiers) const;
    int32_t HeldModifiers() const;
    void ClearStates();

    StateQueue mKeyQueues[kNumKeys];
    StateQueue mButtonQueues[kNumButtons];
    uint8_t mPreviousKeys[kNumKeys] = {};
    std::atomic<uint8_t> mCurrentKeys[kNumKeys] = {};
    uint8_t mCurrentButtons[kNumButtons] = {};
    uint8_t mPreviousButtons[kNumButtons] = {};
    // Wheel notches since the sampler last took them (1 when any).
    std::atomic<uint8_t> mWheelNotches[2] = {};
    std::atomic<int32_t> mActivity{0};
    // The last position of any mouse message, and the last one inside the client area.
    std::atomic<uint64_t> mRawPosition{0};
    std::atomic<uint64_t> mPointerPosition{0};
};
