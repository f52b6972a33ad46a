/*
 * Edits copies of the devices' control mappings and hands a copy back to its device only in Apply.
 * Start makes the copies; a capture then runs from MapControl through the device's callback to
 * Captured, while UnMapControl fills the same record directly. Both finish with a release store of
 * mMappingDone, so a reader that sees the flag through IsMappingDone also sees the fields written
 * before it. mChangedDevices marks the copies that Apply has to write.
 */
#include "game/controlmapper.h"

#include "inputlib/inputmanager.h"
#include "inputlib/inputtypes.h"
#include "systemlib/assert.h"

namespace {

// An absent binding reads as -1, the id the record also holds when idle or after a removal.
int32_t InputIdOf(const ControlBinding* binding) { return binding ? binding->GetId() : -1; }

// The binding of the control in a mapping: its digital slot or its analog half.
const ControlBinding* BindingOf(const ControlMapping& mapping, const InputControl& control) {
    // Every type but Digital is looked up as analog; HasMappingChanged rejects other types before
    // it gets here.
    return control.mType == Input::Digital ? mapping.GetDigital(control.mIndex)
                                           : mapping.GetAnalog(control.mIndex, control.mDirection);
}

}  // namespace

// A process without input devices (the dedicated server) has no manager: every session call
// then finds no device.
ControlMapper::ControlMapper(Input::IInputManager* input) : mInput(input) {
    // The request holds this object's address, which OnControlCaptured casts back, so the mapper
    // must stay in place while a capture runs.
    mRequest.mUserData = this;
    mRequest.mCallback = &ControlMapper::OnControlCaptured;
    ResetRecord();
}

ControlMapper::~ControlMapper() { Release(); }

// Touches only the record, not the copies or mChangedDevices, so CancelMapping keeps the session's
// earlier edits.
void ControlMapper::ResetRecord() {
    mIsMapping.store(false, std::memory_order_relaxed);
    mMappingDone.store(false, std::memory_order_relaxed);
    mMapping = {kIdleDevice, {kIdleControl, kIdleType, 0, 0, false, 0.0f}};
    mMappedInputId = -1;
    mMappingChanged = false;
}

void ControlMapper::Release() {
    // Cancelling takes the manager's lock, under which devices deliver captures: once it returns
    // no capture can reach the copies.
    if (mIsMapping.load(std::memory_order_relaxed) && mInput) mInput->CancelMapControl(mMapping.mDeviceId);
    // IsInitialized tests this pointer, so from here on the session counts as ended.
    mWorkingMappings.reset();
    mChangedDevices.reset();
    mNumDevices = 0;
}

void ControlMapper::Start() {
    // Release goes first: it reads mIsMapping and the record's device to cancel a running capture,
    // and ResetRecord overwrites both.
    Release();
    ResetRecord();
    mNumDevices = mInput ? mInput->GetNumDevices() : 0;
    if (mNumDevices == 0) return;
    mWorkingMappings = std::make_unique<ControlMapping[]>(mNumDevices);
    // make_unique zeroes the array, so no copy starts out marked as changed.
    mChangedDevices = std::make_unique<bool[]>(mNumDevices);
    for (uint32_t slot = 0; slot < mNumDevices; ++slot)
        if (InputDevice* device = mInput->GetDevice(slot)) mWorkingMappings[slot] = device->GetMapping();
}

void ControlMapper::Stop() {
    Release();
    ResetRecord();
}

void ControlMapper::MapControl(uint32_t slot, const InputControl& control) {
    const uint32_t deviceId = slot;
    // Without an input manager there are no copies and nothing to capture from: no fault.
    if (!mInput) return;
    ORVU_ASSERT(IsInitialized());
    ORVU_ASSERT(!mIsMapping);
    ORVU_ASSERT(mNumDevices > deviceId);
    // Without copies, with a capture running or past the copies there is nothing to capture into.
    if (!IsInitialized() || !mInput || mIsMapping || deviceId >= mNumDevices) return;
    // The flag and the record are set before the request goes out, because the capture may arrive
    // on another thread and Captured reads both.
    mIsMapping.store(true, std::memory_order_relaxed);
    mMapping = {slot, control};
    mInput->BeginMapControl(slot, mRequest);
}

void ControlMapper::CancelMapping() {
    if (!IsInitialized()) return;
    // Must precede ResetRecord, which replaces the device id with kIdleDevice.
    if (mInput) mInput->CancelMapControl(mMapping.mDeviceId);
    ResetRecord();
}

void ControlMapper::OnControlCaptured(void* userData, ControlBinding* binding) {
    static_cast<ControlMapper*>(userData)->Captured(binding);
}

void ControlMapper::Captured(ControlBinding* binding) {
    const uint32_t deviceId = mMapping.mDeviceId;
    ORVU_ASSERT(IsInitialized());
    ORVU_ASSERT(mNumDevices > mMapping.mDeviceId);
    ORVU_ASSERT(mIsMapping);
    // The callback owns the binding it is given; with no copy to store it in, it is deleted here.
    if (!IsInitialized() || deviceId >= mNumDevices) {
        delete binding;
        return;
    }
    mIsMapping.store(false, std::memory_order_relaxed);
    mMappedInputId = binding->GetId();
    ControlMapping& working = mWorkingMappings[deviceId];
    const InputControl& control = mMapping.mControl;
    bool changed = false;
    if (control.mType == Input::Digital) {
        // The old id has to be compared before StoreBinding replaces it. Going from id 30 to 30
        // leaves changed false, 30 to 31 sets it, and an empty slot compares as -1.
        changed = InputIdOf(working.GetDigital(control.mIndex)) != binding->GetId();
        working.StoreBinding(control.mIndex, binding);
        working.UpdateConflictMasks(control.mIndex, binding);
    } else if (control.mType == Input::Analog) {
        // An analog binding whose extra is not the wanted direction counts as a change even when
        // the id stays the same.
        changed = InputIdOf(working.GetAnalog(control.mIndex, control.mDirection)) != binding->GetId() ||
                  (binding->GetType() == Input::Analog && binding->GetExtra() != control.mDirection);
        working.SetBinding(control.mIndex, control.mDirection, binding);
        // Conflict indices put the analog controls after the digital ones: analog control 2
        // becomes NumDigitalInputs + 2. Both directions of a control share that index.
        working.UpdateConflictMasks(Input::NumDigitalInputs + control.mIndex, binding);
    } else {
        ORVU_ASSERT(0);
        delete binding;
    }
    mMappingChanged = changed;
    // Accumulates over the session: a later capture that changes nothing must not clear the mark
    // of an earlier edit.
    mChangedDevices[deviceId] = mChangedDevices[deviceId] || changed;
    // Has to stay last: a reader that has seen the flag could miss a field written after it.
    mMappingDone.store(true, std::memory_order_release);
}

bool ControlMapper::UnMapControl(uint32_t slot, const InputControl& control) {
    const uint32_t deviceId = slot;
    if (mInput) {
        ORVU_ASSERT(IsInitialized());
        ORVU_ASSERT(!mIsMapping);
        ORVU_ASSERT(mNumDevices > deviceId);
    }
    if (!IsInitialized() || mIsMapping || deviceId >= mNumDevices) return false;
    ControlMapping& working = mWorkingMappings[deviceId];
    // Removing from an empty control leaves the record as it was, so no finished removal is
    // published.
    if (!BindingOf(working, control)) return false;
    if (control.mType == Input::Digital) {
        working.StoreBinding(control.mIndex, nullptr);
        working.UpdateConflictMasks(control.mIndex, nullptr);
    } else {
        working.SetBinding(control.mIndex, control.mDirection, nullptr);
        working.UpdateConflictMasks(Input::NumDigitalInputs + control.mIndex, nullptr);
    }
    mChangedDevices[deviceId] = true;
    mMappingChanged = true;
    mMapping = {slot, control};
    mMappedInputId = -1;
    mMappingDone.store(true, std::memory_order_release);
    return true;
}

bool ControlMapper::HasMappingChanged(uint32_t slot, const InputControl& control) const {
    if (!IsInitialized()) return false;
    if (control.mType != Input::Digital && control.mType != Input::Analog) {
        ORVU_ASSERT(0);
        return false;
    }
    const ControlMapping* working = GetWorkingMapping(slot);
    InputDevice* device = mInput ? mInput->GetDevice(slot) : nullptr;
    // With no copy or no device there is nothing to compare, and the answer is "changed".
    if (!working || !device) return true;
    const ControlBinding* copy = BindingOf(*working, control);
    const ControlBinding* current = BindingOf(device->GetMapping(), control);
    // Equal pointers include both being null, a control unbound on both sides. Past this test, a
    // single null is a difference.
    if (copy == current) return false;
    if (copy && current) return !copy->Equals(current);
    return true;
}

const ControlMapping* ControlMapper::GetWorkingMapping(uint32_t slot) const {
    return IsInitialized() && slot < mNumDevices ? &mWorkingMappings[slot] : nullptr;
}

void ControlMapper::LoadCurrent() {
    ORVU_ASSERT(!mInput || IsInitialized());
    if (!IsInitialized()) return;
    for (uint32_t slot = 0; slot < mNumDevices; ++slot) {
        InputDevice* device = mInput->GetDevice(slot);
        if (!device) continue;
        mWorkingMappings[slot] = device->GetMapping();
        // The copy matches its device again, so Apply has nothing to write for it.
        mChangedDevices[slot] = false;
    }
}

void ControlMapper::LoadDefault() {
    ORVU_ASSERT(!mInput || IsInitialized());
    if (!IsInitialized()) return;
    for (uint32_t slot = 0; slot < mNumDevices; ++slot) {
        InputDevice* device = mInput->GetDevice(slot);
        if (!device) continue;
        mWorkingMappings[slot] = device->GetDefaultMapping();
        // Marked without comparing, so Apply writes the defaults even to a device that already has
        // them.
        mChangedDevices[slot] = true;
    }
}

void ControlMapper::Apply() {
    ORVU_ASSERT(!mInput || IsInitialized());
    if (!IsInitialized()) return;
    for (uint32_t slot = 0; slot < mNumDevices; ++slot) {
        InputDevice* device = mInput->GetDevice(slot);
        if (device && mChangedDevices[slot]) device->SetMapping(mWorkingMappings[slot]);
        // A second Apply writes nothing until another edit marks the slot; the copies stay and the
        // session goes on.
        mChangedDevices[slot] = false;
    }
}
