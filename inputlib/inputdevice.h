#pragma once
// One source of player input (the keyboard with the mouse, a pad, a controller) owned by the
// input manager. Sampled under the manager's lock, it writes one frame through its current
// mapping; between samples it turns window messages into events for the manager's callback.
// It can also capture the next input the player makes as a new binding.
#include <atomic>
#include <cstdint>

#include "inputlib/controlmapping.h"
#include "inputlib/inputevent.h"
#include "inputlib/inputframe.h"
#include "inputlib/vibration.h"

class BinaryReader;
class BinaryWriter;
class GameWindow;
struct WindowMessage;

namespace Input {
class IInputManager;
}

// The display form of one binding. The caller zeroes it; a device writes what it knows.
struct InputDescription {
    static constexpr int32_t kMaxModifiers = 8;
    int32_t mDeviceType;
    int32_t mInputType;
    int32_t mSubType;
    int32_t mId;
    int32_t mDirection;
    uint8_t mNumModifiers;
    int32_t mModifiers[kMaxModifiers];
};

// A one-shot capture: the callback gets (user data, new binding) once and owns the binding. It
// runs on the thread that found the input (sampling or window messages).
struct MapControlRequest {
    using Callback = void (*)(void* userData, ControlBinding* binding);
    void* mUserData = nullptr;
    Callback mCallback = nullptr;
};

class InputDevice {
public:
    InputDevice(Input::IInputManager* manager, int32_t deviceId);
    virtual ~InputDevice() = default;
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    virtual int32_t GetInputSubType(int32_t input) const { return 0; }
    virtual bool IsEnabled() const { return mEnabled.load(std::memory_order_relaxed); }
    virtual void SetEnabled(bool enabled) { mEnabled.store(enabled, std::memory_order_relaxed); }

    // Vibration: devices with motors answer true. Every device keeps the list running; the
    // vibrator starts disabled and a pad enables it while it is connected.
    virtual bool SupportsVibration() const { return false; }
    virtual void AddVibration(const Vibration& vibration) { mVibrator.Add(vibration); }
    virtual void RemoveVibration(uint32_t id) { mVibrator.Remove(id); }
    virtual void StopVibration() { mVibrator.Clear(); }
    // Only a connected device with motors takes it.
    virtual void EnableVibration(bool on);
    virtual void UpdateVibration(float dt) { mVibrator.Update(dt); }
    // The motors' strength, 0 to 1; nothing on a device without motors.
    virtual void SetVibration(double magnitude) {}
    const Vibrator& GetVibrator() const { return mVibrator; }

    // Fills a zeroed frame; false when no frame was produced. Under the manager's lock.
    virtual bool Sample(bool active, InputFrame& frame) = 0;
    // Refreshes and answers the disconnected flag. Under the manager's lock.
    virtual bool CheckDisconnected() = 0;
    // Forgets held keys and buttons.
    virtual void ResetState() {}
    virtual const char* GetName() const = 0;
    virtual const char* GetProductName() const = 0;
    virtual int32_t GetDeviceType() const = 0;

    virtual void ResetMappingToDefault();
    // Deep copies, under the manager's lock.
    virtual void SetMapping(const ControlMapping& mapping);
    virtual void SetDefaultMapping(const ControlMapping& mapping);
    virtual ControlMapping& GetMapping() { return mMapping; }
    virtual ControlMapping& GetDefaultMapping() { return mDefaultMapping; }
    // ControlMapping::Load into the current mapping, under the lock; false leaves it unchanged.
    virtual bool LoadMapping(BinaryReader& reader);
    virtual void SaveMapping(BinaryWriter& writer) const;
    // Under the lock: ResetState, then arm the capture.
    virtual void BeginMapControl(const MapControlRequest& request);
    virtual void CancelMapControl();
    virtual void DescribeBinding(const ControlBinding& binding, InputDescription& description) const;
    // On the window thread, without the manager's lock.
    virtual void HandleWindowMessage(GameWindow* window, const WindowMessage& message) {}

    int32_t GetDeviceId() const { return mDeviceId; }
    // Counts the changes of the current mapping (under the manager's lock), so a sampler can keep
    // what it derives from the mapping until the next change.
    uint32_t GetMappingVersion() const { return mMappingVersion; }
    // The manager and the handler read the flag directly: 0 is connected.
    bool IsDisconnected() const { return mDisconnected != 0; }
    // The identity under which a device's controls are saved: two devices of one name share it.
    uint32_t GetNameHash() const;
    // Hands the event to the manager's callback, when one is installed.
    void PostEvent(const InputEvent& event) const;

protected:
    bool IsCaptureArmed() const { return mCapture.mCallback != nullptr; }
    // Calls the capture callback once with the binding and disarms.
    void DeliverCapture(ControlBinding* binding);
    // Enters and leaves the manager's lock (reporting a device without a manager).
    void LockManager() const;
    void UnlockManager() const;

    const int32_t mDeviceId;
    int32_t mDisconnected = 1;
    std::atomic<bool> mEnabled{true};
    Input::IInputManager* const mManager;
    ControlMapping mMapping;
    ControlMapping mDefaultMapping;
    MapControlRequest mCapture;
    Vibrator mVibrator;
    uint32_t mMappingVersion = 0;
};
