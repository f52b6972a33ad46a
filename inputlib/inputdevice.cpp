/*
 * Holds what devices share: the current and default mappings, the capture of a new binding, and
 * the way to the manager. Replacing or loading a mapping, and beginning or cancelling a capture,
 * run between LockManager and UnlockManager. SetMapping and LoadMapping also raise the mapping
 * version, so a holder of an older number can tell that the mapping was set again.
 */
#include "inputlib/inputdevice.h"

#include "inputlib/inputmanager.h"
#include "systemlib/assert.h"
#include "util/binarystream.h"
#include "util/hashedstring.h"

InputDevice::InputDevice(Input::IInputManager* manager, int32_t deviceId) : mDeviceId(deviceId), mManager(manager) {
    mVibrator.SetDevice(this);
    mVibrator.SetEnabled(false);
}

// Turning vibration off goes through the same condition, so the call does nothing on a
// disconnected device.
void InputDevice::EnableVibration(bool on) {
    if (SupportsVibration() && mDisconnected == 0) mVibrator.SetEnabled(on);
}

void InputDevice::LockManager() const {
    ORVU_ASSERT(NULL != mManager);
    if (mManager) mManager->Lock();
}

void InputDevice::UnlockManager() const {
    if (mManager) mManager->Unlock();
}

void InputDevice::ResetMappingToDefault() { SetMapping(mDefaultMapping); }

void InputDevice::SetMapping(const ControlMapping& mapping) {
    LockManager();
    mMapping = mapping;
    ++mMappingVersion;
    UnlockManager();
}

void InputDevice::SetDefaultMapping(const ControlMapping& mapping) {
    LockManager();
    mDefaultMapping = mapping;
    UnlockManager();
}

bool InputDevice::LoadMapping(BinaryReader& reader) {
    LockManager();
    const bool loaded = mMapping.Load(reader);
    // Counts a refused load too, though that leaves the bindings as they were.
    ++mMappingVersion;
    UnlockManager();
    return loaded;
}

void InputDevice::SaveMapping(BinaryWriter& writer) const { mMapping.Save(writer); }

void InputDevice::BeginMapControl(const MapControlRequest& request) {
    LockManager();
    ResetState();
    mCapture = request;
    UnlockManager();
}

void InputDevice::CancelMapControl() {
    LockManager();
    mCapture = MapControlRequest();
    UnlockManager();
}

// Ends the capture and passes ownership of the binding to the callback, or deletes it when there
// is none.
void InputDevice::DeliverCapture(ControlBinding* binding) {
    const MapControlRequest request = mCapture;
    // Cleared before the callback runs, so a capture that the callback begins is not wiped out on
    // return.
    mCapture = MapControlRequest();
    if (request.mCallback)
        request.mCallback(request.mUserData, binding);
    else
        delete binding;
}

void InputDevice::DescribeBinding(const ControlBinding& binding, InputDescription& description) const {
    description.mDeviceType = GetDeviceType();
    description.mInputType = binding.GetType();
    description.mId = binding.GetId();
    description.mSubType = GetInputSubType(binding.GetId());
    const ControlBinding* input = &binding;
    // This description reports no modifiers, so the binding must not have any.
    ORVU_ASSERT(0 == input->GetModifiers());
    description.mNumModifiers = 0;
    // Only these two types have a third value that is a direction; for a digital binding it is the
    // modifiers, and mDirection is left untouched.
    if (binding.GetType() == Input::Analog || binding.GetType() == Input::POV)
        description.mDirection = binding.GetExtra();
}

uint32_t InputDevice::GetNameHash() const { return HashStringNoCase(GetName()); }

void InputDevice::PostEvent(const InputEvent& event) const {
    if (mManager) mManager->DispatchEvent(event);
}
