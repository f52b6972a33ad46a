#pragma once
// The input manager: owns the client's input devices, samples them on request and merges their
// states into one frame per step, passes the game window's messages to them, and hands their
// events to one installed callback (the game's input handler). The dedicated server has none.
#include <atomic>
#include <cstdint>

#include "inputlib/inputevent.h"
#include "inputlib/inputframe.h"
#include "platform/windowmessage.h"
#include "systemlib/criticalsection.h"
#include "systemlib/thread.h"

class InputDevice;
class PlayerId;
struct MapControlRequest;
struct Vibration;

namespace Input {

class IInputManager : public Thread, public WindowMessageListener {
public:
    // The most device slots any caller may address.
    static constexpr uint32_t MaxDeviceId = 32;

    IInputManager(const char* threadName, int priorityLevel) : Thread(threadName, priorityLevel) {}

    // Passes one message of the game window to the devices, on the window thread, unlocked.
    void HandleWindowMessage(const WindowMessage& message) override = 0;
    // Regaining the focus flushes: what was held meanwhile is unknown.
    void OnFocusGained() override { Flush(); }

    // One sampling step into out.
    virtual void Update(InputFrame& out) = 0;
    // The frame of one slot.
    virtual void GetDeviceFrame(InputFrame& out, uint32_t slot) = 0;
    // Forgets every held state and every slot's last frame.
    virtual void Flush() = 0;
    virtual void SetSampleRate(float rate) = 0;
    // The handler enabled the device of the slot.
    virtual void OnDeviceEnabled(uint32_t slot) {}
    virtual uint32_t GetNumDevices() const = 0;
    // Null for an empty slot or one above the last.
    virtual InputDevice* GetDevice(uint32_t slot) const = 0;
    virtual void BeginMapControl(uint32_t slot, const MapControlRequest& request) = 0;
    virtual void CancelMapControl(uint32_t slot) = 0;
    // The lock that guards sampling, flushing and every change of a mapping or capture request.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Whether another frame waits: a manager that samples once per update answers false.
    virtual bool HasMoreFrames() { return false; }

    // Vibration of one device (an invalid slot is reported and ignored) or of every device.
    virtual void AddVibration(uint32_t slot, const Vibration& vibration) {}
    virtual void AddVibrationAll(const Vibration& vibration) {}
    virtual void RemoveVibration(uint32_t slot, uint32_t id) {}
    virtual void RemoveVibrationAll(uint32_t id) {}
    virtual void StopVibration(uint32_t slot) {}
    virtual void StopVibrationAll() {}
    virtual void EnableVibrationAll(bool enabled) {}

    // Receives the game service's player at start-up; answers true.
    virtual bool SetPlayer(const PlayerId* player) {
        SetLocalPlayer(player);
        return true;
    }

    // The local player the game service signed in, whose devices these are; null until the game
    // hands it over. Not owned: the game service outlives the manager.
    void SetLocalPlayer(const PlayerId* player) { mLocalPlayer.store(player, std::memory_order_release); }
    const PlayerId* GetLocalPlayer() const { return mLocalPlayer.load(std::memory_order_acquire); }

    // Bit i: slot i existed and was connected at the last update.
    uint32_t GetConnectedMask() const { return mConnectedMask.load(std::memory_order_relaxed); }

    // The callback and its user data; null clears them. Safe against devices posting meanwhile:
    // once this returns, the old callback is no longer running.
    void SetEventCallback(InputEventCallback callback, void* userData);
    // Runs the callback on the posting thread, when one is installed.
    void DispatchEvent(const InputEvent& event);

protected:
    std::atomic<uint32_t> mConnectedMask{0};
    std::atomic<const PlayerId*> mLocalPlayer{nullptr};

private:
    CriticalSection mCallbackLock;
    InputEventCallback mEventCallback = nullptr;
    void* mEventUserData = nullptr;
};

}  // namespace Input
