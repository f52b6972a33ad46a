#pragma once
// The input manager of the game window. Its slots are fixed at construction: 0 the keyboard and
// mouse, 1-4 the pads of user indices 0-3 (slots that exist whether or not a pad is plugged in),
// then one slot per other game controller present at start, up to 32 slots. On a Steam Deck
// slot 0 is the Deck's keyboard and mouse and slot 1 its pad. Without a pad layer (a process
// with no pads, tests) only slot 0 is made. It samples on demand in Update, only while the window
// has the keyboard focus. Its thread does no work of its own: it sleeps until it is stopped.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "inputlib/inputdevice.h"
#include "inputlib/inputmanager.h"
#include "systemlib/timer.h"

class GameWindow;
class PadInput;

class WindowInputManager : public Input::IInputManager {
public:
    static constexpr uint32_t MaxNumDevices = 32;
    static constexpr const char* kThreadName = "WindowInputManager";
    static constexpr uint32_t kSleepStepMs = 1000;

    static constexpr uint32_t kFirstPadSlot = 1;
    static constexpr uint32_t kFirstControllerSlot = 5;

    // sampleRate: the frame-rate target; the window must outlive the manager. Create takes the
    // process's pad layer (GetPadInput); pads, when given, must outlive the manager.
    static WindowInputManager* Create(float sampleRate, GameWindow* window);
    WindowInputManager(float sampleRate, GameWindow* window, PadInput* pads = nullptr);
    ~WindowInputManager() override;

    void HandleWindowMessage(const WindowMessage& message) override;
    void Update(InputFrame& out) override;
    void GetDeviceFrame(InputFrame& out, uint32_t slot) override;
    void Flush() override;
    void SetSampleRate(float rate) override;
    uint32_t GetNumDevices() const override { return mDeviceCount; }
    InputDevice* GetDevice(uint32_t slot) const override;
    void BeginMapControl(uint32_t slot, const MapControlRequest& request) override;
    void CancelMapControl(uint32_t slot) override;
    void Lock() override { mLock.Enter(); }
    void Unlock() override { mLock.Leave(); }
    void AddVibration(uint32_t slot, const Vibration& vibration) override;
    void AddVibrationAll(const Vibration& vibration) override;
    void RemoveVibration(uint32_t slot, uint32_t id) override;
    void RemoveVibrationAll(uint32_t id) override;
    void StopVibration(uint32_t slot) override;
    void StopVibrationAll() override;
    void EnableVibrationAll(bool enabled) override;
    void EnableVibration(uint32_t slot, bool enabled);

    // Fills the next slot with a device made for it (its device id must be that slot). Only
    // while nothing else uses the manager: construction, pads to come, tests. False when full.
    bool AddDevice(std::unique_ptr<InputDevice> device);
    GameWindow* GetWindow() const { return mWindow; }

protected:
    void Main() override;
    void OnStop() override;
    // On Windows the thread's start and join switch the accessibility shortcut keys (sticky,
    // toggle and filter keys) off and back on; a Linux desktop has no such shortcuts, so these
    // hooks do nothing.
    void OnStart() override {}
    void OnJoined() override {}

private:
    void CreateDevices();
    void AddControllers();
    void UpdateDevices(float dt);
    // The device of a slot for a per-device call; reports a bad slot or an empty one.
    InputDevice* CheckedDevice(uint32_t slot) const;
    template <class Call>
    void ForEachDevice(Call&& call);

    CriticalSection mLock;
    // The frame-rate target's interval. Sampling happens on demand in Update: nothing waits on it.
    FrameLimiter mSampleInterval;
    InputFrame mDeviceFrames[MaxNumDevices];
    GameWindow* mWindow;
    PadInput* mPads;
    int64_t mLastUpdate = 0;
    std::unique_ptr<InputDevice> mDevices[MaxNumDevices];
    uint32_t mDeviceCount = 0;

    std::mutex mSleepLock;
    std::condition_variable mWake;
};
