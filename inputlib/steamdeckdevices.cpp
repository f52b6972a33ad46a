/*
 * Turns the Deck's back keys into key events and into digital inputs of its pad. The window thread
 * queues each press and release, then posts an event unless a capture is armed. The sampler later
 * takes one queued state per key, and BindingValue reads it from there. The current states are
 * atomic because both threads use them.
 */
#include "inputlib/steamdeckdevices.h"

#include <cstring>

#include "platform/gamewindow.h"
#include "platform/windowmessage.h"

SteamDeckKeyboardMouseDevice::SteamDeckKeyboardMouseDevice(Input::IInputManager* manager, int32_t deviceId)
    : KeyboardMouseDevice(manager, deviceId) {
    mDisconnected = 1;
}

SteamDeckDevice::SteamDeckDevice(Input::IInputManager* manager, int32_t deviceId, uint32_t userId, PadInput* pads)
    : SdlPadDevice(manager, deviceId, userId, pads) {
    ControlMapping defaults;
    FillDefaultMapping(defaults);
    defaults.SetControl(61, new DigitalBinding(kFirstFKey));
    defaults.SetControl(42, new DigitalBinding(kFirstFKey + 2));
    defaults.SetControl(41, new DigitalBinding(kFirstFKey + 3));
    SetDefaultMapping(defaults);
    ResetMappingToDefault();
}

void SteamDeckDevice::HandleWindowMessage(GameWindow* window, const WindowMessage& message) {
    if (message.kind != WindowMessage::KeyDown && message.kind != WindowMessage::KeyUp) return;
    const bool down = message.kind == WindowMessage::KeyDown;
    if (window) window->SetMouseCapture(down);
    // Key 115 gives index 3 and passes; 116 gives 4 and is dropped.
    const uint32_t key = message.virtualKey - kFirstFKey;
    if (message.virtualKey < kFirstFKey || key >= static_cast<uint32_t>(kNumDeckKeys)) return;
    StateQueue& queue = mQueues[key];
    int32_t type = Input::KeyUp;
    // A queued press has not reached mCurrentKeys yet, so both are asked: a second key-down before
    // the next sample is a repeat and queues nothing.
    if (!down) {
        queue.Push(0);
    } else if (mCurrentKeys[key].load(std::memory_order_relaxed) || queue.PressPending()) {
        type = Input::KeyRepeat;
    } else {
        queue.Push(1);
        type = Input::KeyDown;
    }
    // Captures are delivered under the manager's lock, as the sampler delivers its own.
    LockManager();
    // Kept in a local, so a release that was delivered as a capture posts no key event afterwards.
    const bool armed = IsCaptureArmed();
    if (armed && type == Input::KeyUp) DeliverCapture(new DigitalBinding(static_cast<int32_t>(kFirstFKey + key)));
    UnlockManager();
    if (armed) return;
    InputEvent event;
    event.mType = type;
    event.mDeviceId = mDeviceId;
    event.mCode = kFirstKeyCode + static_cast<int32_t>(key);
    PostEvent(event);
}

bool SteamDeckDevice::Sample(bool active, InputFrame& frame) {
    if (mDisconnected) return false;
    // A tap between two samples queues 1, then 0: this sample takes the 1, the next one the 0. It
    // runs before the base samples, so BindingValue answers from the new states.
    for (int32_t key = 0; key < kNumFKeys; ++key) mQueues[key].DrainInto(mPreviousKeys[key], mCurrentKeys[key]);
    const bool sampled = SdlPadDevice::Sample(active, frame);
    for (int32_t key = 0; key < kNumFKeys; ++key) mPreviousKeys[key] = mCurrentKeys[key].load(std::memory_order_relaxed);
    return sampled;
}

void SteamDeckDevice::ResetState() {
    // A key held across the reset counts as a new press at its next key-down message.
    for (StateQueue& queue : mQueues) queue.Discard();
    std::memset(mPreviousKeys, 0, sizeof mPreviousKeys);
    for (auto& state : mCurrentKeys) state.store(0, std::memory_order_relaxed);
}

bool SteamDeckDevice::IsOwnBinding(const ControlBinding* binding) const {
    // Id 122 gives 10 and is in range; an id below 112 wraps to a huge unsigned value and is not.
    return binding->GetType() == Input::Digital &&
           static_cast<uint32_t>(binding->GetId()) - kFirstFKey < static_cast<uint32_t>(kNumFKeys);
}

float SteamDeckDevice::BindingValue(const ControlBinding* binding) const {
    if (!IsOwnBinding(binding)) return SdlPadDevice::BindingValue(binding);
    const uint32_t key = static_cast<uint32_t>(binding->GetId()) - kFirstFKey;
    return mCurrentKeys[key].load(std::memory_order_relaxed) ? 1.0f : 0.0f;
}

void SteamDeckDevice::DescribeBinding(const ControlBinding& binding, InputDescription& description) const {
    SdlPadDevice::DescribeBinding(binding, description);
    // Key 113 is described as 283, the code its events carry.
    const uint32_t key = static_cast<uint32_t>(binding.GetId()) - kFirstFKey;
    if (key < static_cast<uint32_t>(kNumDeckKeys)) description.mId = kFirstKeyCode + static_cast<int32_t>(key);
}
