/*
 * Keeps the callback and its user data a pair under one lock, which DispatchEvent holds until the
 * call has returned.
 */
#include "inputlib/inputmanager.h"

namespace Input {

void IInputManager::SetEventCallback(InputEventCallback callback, void* userData) {
    CriticalSectionLock lock(mCallbackLock);
    mEventCallback = callback;
    mEventUserData = userData;
}

void IInputManager::DispatchEvent(const InputEvent& event) {
    CriticalSectionLock lock(mCallbackLock);
    if (mEventCallback) mEventCallback(mEventUserData, &event);
}

}  // namespace Input
