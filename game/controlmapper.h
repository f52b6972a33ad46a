#pragma once
// The control-remapping session of the options screens: a working copy of every device's
// mapping, one capture at a time from a device, removals, comparisons with the devices'
// mappings, loading the current or default mappings and applying changed copies. A finished
// capture or removal waits in the capture record until the input handler's next update reports
// it to the scripts ("OnControlMapped").
//
// A device delivers its capture under the input manager's lock, on the thread that found the
// input; the record is published by a release store of mMappingDone. Stopping or restarting the
// session cancels a running capture first, so no device calls into freed working mappings.
//
// Without an input manager (the dedicated server) a session never has copies: every call answers
// as for a device that is not there, and none of them is a fault.
#include <atomic>
#include <cstdint>
#include <memory>

#include "game/inputcontrol.h"
#include "inputlib/controlmapping.h"
#include "inputlib/inputdevice.h"

namespace Input {
class IInputManager;
}

class ControlMapper {
public:
    // The idle record's device and control.
    static constexpr uint32_t kIdleDevice = 32;
    static constexpr int32_t kIdleControl = 82;
    static constexpr int32_t kIdleType = 5;

    struct Mapping {
        uint32_t mDeviceId;
        InputControl mControl;
    };

    explicit ControlMapper(Input::IInputManager* input);
    ~ControlMapper();
    ControlMapper(const ControlMapper&) = delete;
    ControlMapper& operator=(const ControlMapper&) = delete;

    // StartMappingControls: working copies of every device's mapping.
    void Start();
    // StopMappingControls: cancels a running capture, drops the copies.
    void Stop();
    // Captures the next input of the slot's device for the control.
    void MapControl(uint32_t slot, const InputControl& control);
    void CancelMapping();
    // Removes the control's binding from the working copy; false when it had none.
    bool UnMapControl(uint32_t slot, const InputControl& control);
    // Whether the working copy differs from the device's mapping at the control's binding.
    bool HasMappingChanged(uint32_t slot, const InputControl& control) const;
    void LoadCurrent();
    void LoadDefault();
    void Apply();

    bool IsInitialized() const { return mWorkingMappings != nullptr; }
    uint32_t GetNumDevices() const { return mNumDevices; }
    // The slot's working copy; null outside a session or for a slot past the copies.
    const ControlMapping* GetWorkingMapping(uint32_t slot) const;

    // The capture record, as the handler's update reads it.
    bool IsMappingDone() const { return mMappingDone.load(std::memory_order_acquire); }
    bool IsMapping() const { return mIsMapping.load(std::memory_order_relaxed); }
    const Mapping& GetMapping() const { return mMapping; }
    int32_t GetMappedInputId() const { return mMappedInputId; }
    bool GetMappingChanged() const { return mMappingChanged; }
    void ResetRecord();

    // The devices' capture callback.
    static void OnControlCaptured(void* userData, ControlBinding* binding);

private:
    void Captured(ControlBinding* binding);
    void Release();

    Input::IInputManager* mInput;
    std::atomic<bool> mIsMapping{false};
    std::atomic<bool> mMappingDone{false};
    Mapping mMapping;
    int32_t mMappedInputId = -1;
    bool mMappingChanged = false;
    MapControlRequest mRequest;
    std::unique_ptr<ControlMapping[]> mWorkingMappings;
    std::unique_ptr<bool[]> mChangedDevices;
    uint32_t mNumDevices = 0;
};
