#pragma once
// The two devices of a Steam Deck (the store layer says whether the game runs on one). Slot 0 is
// the keyboard and mouse of the Deck: disconnected for its whole life, so it is never sampled,
// but it still takes every window message and posts key and mouse events. Slot 1 is the Deck's
// pad: a pad whose back keys arrive as the function keys F1 to F4 in the window's messages,
// always enabled.
#include <atomic>
#include <cstdint>

#include "inputlib/keyboardmousedevice.h"
#include "inputlib/sdlpaddevice.h"
#include "inputlib/statequeue.h"

class SteamDeckKeyboardMouseDevice : public KeyboardMouseDevice {
public:
    static constexpr const char* kName = "Steam Deck Keyboard and Mouse";

    SteamDeckKeyboardMouseDevice(Input::IInputManager* manager, int32_t deviceId);
    const char* GetName() const override { return kName; }
    const char* GetProductName() const override { return kName; }
};

class SteamDeckDevice : public SdlPadDevice {
public:
    // Virtual keys F1 to F11; only F1 to F4 arrive. Key events carry 282 + k.
    static constexpr uint32_t kFirstFKey = 112;
    static constexpr int32_t kNumFKeys = 11;
    static constexpr int32_t kNumDeckKeys = 4;
    static constexpr int32_t kFirstKeyCode = 282;

    SteamDeckDevice(Input::IInputManager* manager, int32_t deviceId, uint32_t userId, PadInput* pads);

    bool IsEnabled() const override { return true; }
    void SetEnabled(bool enabled) override {}
    bool Sample(bool active, InputFrame& frame) override;
    void ResetState() override;
    int32_t GetDeviceType() const override { return Input::SteamDeck; }
    void DescribeBinding(const ControlBinding& binding, InputDescription& description) const override;
    void HandleWindowMessage(GameWindow* window, const WindowMessage& message) override;

protected:
    float BindingValue(const ControlBinding* binding) const override;
    bool IsOwnBinding(const ControlBinding* binding) const override;

private:
    StateQueue mQueues[kNumFKeys];
    uint8_t mPreviousKeys[kNumFKeys] = {};
    // Read by the window thread to tell a repeat from a press.
    std::atomic<uint8_t> mCurrentKeys[kNumFKeys] = {};
};
