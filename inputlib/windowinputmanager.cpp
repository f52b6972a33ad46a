/*
 * Owns the input devices and merges their samples into one frame per update. Update refreshes the
 * pads, stores which slots are connected, then samples each connected slot through GetDeviceFrame
 * and combines the results. Window messages go to the devices directly, by the connected mask of
 * the last update. Updates, flushes and vibration calls share mLock; GetDeviceFrame takes it again
 * while Update holds it, so the lock has to be re-entrant.
 */
#include "inputlib/windowinputmanager.h"

#include <chrono>
#include <cstring>

#include "inputlib/keyboardmousedevice.h"
#include "inputlib/sdljoystickdevice.h"
#include "inputlib/sdlpaddevice.h"
#include "inputlib/steamdeckdevices.h"
#include "platform/gamewindow.h"
#include "platform/padinput.h"
#include "platform/store/storeutils.h"
#include "systemlib/assert.h"

namespace {
constexpr int kThreadPriority = 2;
}  // namespace

WindowInputManager* WindowInputManager::Create(float sampleRate, GameWindow* window) {
    return new WindowInputManager(sampleRate, window, GetPadInput());
}

WindowInputManager::WindowInputManager(float sampleRate, GameWindow* window, PadInput* pads)
    : Input::IInputManager(kThreadName, kThreadPriority),
      mSampleInterval(sampleRate > 0.0f ? 1.0f / sampleRate : 0.0f),
      mWindow(window),
      mPads(pads) {
    GetTimeStamp(mLastUpdate);
    // A zeroed frame is what GetDeviceFrame hands out for a slot that has not been sampled
    // successfully yet.
    std::memset(mDeviceFrames, 0, sizeof mDeviceFrames);
    ORVU_ASSERT(sampleRate > 0);
    ORVU_ASSERT(NULL != window);
    CreateDevices();
    // Stamped again so that the time spent making the devices does not count in the first update's
    // dt.
    GetTimeStamp(mLastUpdate);
}

WindowInputManager::~WindowInputManager() {
    // The thread runs Main on this object's mutex and condition variable, so it has to end before
    // they go. The motors are stopped next, while the devices still exist.
    JoinIfRunning();
    StopVibrationAll();
    for (auto& device : mDevices) device.reset();
}

void WindowInputManager::CreateDevices() {
    const bool steamDeck = StoreRunsOnSteamDeck();
    if (steamDeck)
        AddDevice(std::make_unique<SteamDeckKeyboardMouseDevice>(this, 0));
    else
        AddDevice(std::make_unique<KeyboardMouseDevice>(this, 0));
    // AddControllers uses mPads unchecked, so this return has to come before it.
    if (!mPads) return;
    for (uint32_t user = 0; user < PadInput::kMaxPads; ++user) {
        // The id is the slot AddDevice fills next: user 0 gets 1 and user 3 gets 4, which leaves 5
        // for the first controller.
        const auto id = static_cast<int32_t>(mDeviceCount);
        if (user == 0 && steamDeck)
            AddDevice(std::make_unique<SteamDeckDevice>(this, id, user, mPads));
        else
            AddDevice(std::make_unique<SdlPadDevice>(this, id, user, mPads));
    }
    AddControllers();
}

void WindowInputManager::AddControllers() {
    for (const JoystickInfo& info : mPads->ListJoysticks()) {
        if (mDeviceCount >= MaxNumDevices) return;
        auto device = std::make_unique<SdlJoystickDevice>(this, static_cast<int32_t>(mDeviceCount));
        // A controller whose Init fails is dropped without raising the count, so the next one
        // takes the same id and the slots stay without gaps.
        if (device->Init(mPads, info)) AddDevice(std::move(device));
    }
}

bool WindowInputManager::AddDevice(std::unique_ptr<InputDevice> device) {
    if (!device || mDeviceCount >= MaxNumDevices) return false;
    ORVU_ASSERT(device->GetDeviceId() == static_cast<int32_t>(mDeviceCount));
    mDevices[mDeviceCount++] = std::move(device);
    return true;
}

void WindowInputManager::Main() {
    // The wait releases this lock while it sleeps. Each wake, early or timed out, checks IsRunning
    // again.
    std::unique_lock<std::mutex> lock(mSleepLock);
    while (IsRunning()) mWake.wait_for(lock, std::chrono::milliseconds(kSleepStepMs));
}

void WindowInputManager::OnStop() {
    // Taking the lock orders the wake after the loop's running check.
    std::lock_guard<std::mutex> lock(mSleepLock);
    mWake.notify_all();
}

void WindowInputManager::HandleWindowMessage(const WindowMessage& message) {
    const uint32_t connected = GetConnectedMask();
    for (uint32_t slot = 0; slot < MaxNumDevices; ++slot) {
        // Slot 0 is served even when its connected bit is off, which keeps the Deck's keyboard and
        // mouse posting events.
        if (slot != 0 && !(connected & (1u << slot))) continue;
        if (InputDevice* device = mDevices[slot].get()) device->HandleWindowMessage(mWindow, message);
    }
}

void WindowInputManager::UpdateDevices(float dt) {
    if (mPads) mPads->Refresh();
    // Built in a local and stored once, so the window thread does not see a half-filled mask.
    // Slots 0 and 2 connected give binary 101, or 5.
    uint32_t connected = 0;
    for (uint32_t slot = 0; slot < mDeviceCount; ++slot) {
        InputDevice* device = mDevices[slot].get();
        if (!device) continue;
        const bool disconnected = device->CheckDisconnected();
        // Called for disconnected devices too.
        device->UpdateVibration(dt);
        if (!disconnected) connected |= 1u << slot;
    }
    mConnectedMask.store(connected, std::memory_order_relaxed);
}

void WindowInputManager::Update(InputFrame& out) {
    // Another window has the keyboard: the caller's frame stays as it was, so nothing changes.
    if (mWindow && !mWindow->HasKeyboardFocus()) return;
    CriticalSectionLock lock(mLock);
    // Updates skipped without focus leave mLastUpdate alone, so the first one afterwards gets the
    // whole gap as dt: five seconds away make a dt of about five.
    const float dt = GetSecondsSince(mLastUpdate);
    GetTimeStamp(mLastUpdate);
    UpdateDevices(dt);
    out.Clear();
    const uint32_t connected = GetConnectedMask();
    for (uint32_t slot = 0; slot < MaxNumDevices; ++slot) {
        if (!(connected & (1u << slot))) continue;
        // Each slot gets a frame of its own because GetDeviceFrame saves it as that slot's last
        // frame; sampling straight into out would save the other slots' input with it. A disabled
        // device leaves it cleared and adds nothing.
        InputFrame frame;
        frame.Clear();
        GetDeviceFrame(frame, slot);
        for (size_t byte = 0; byte < sizeof out.mDigital; ++byte) out.mDigital[byte] |= frame.mDigital[byte];
        // Analog values add up without a limit here: 0.75 from two devices gives 1.5.
        for (int32_t analog = 0; analog < Input::NumInputs; ++analog) out.mAnalog[analog] += frame.mAnalog[analog];
        for (int pointer = 0; pointer < 2; ++pointer) {
            // The flag inside the Y value marks a pointer that is present. X and Y are taken
            // together, and the highest slot with the flag wins.
            if (!(frame.mPointerY[pointer] & InputFrame::kPointerFlag)) continue;
            out.mPointerX[pointer] = frame.mPointerX[pointer];
            out.mPointerY[pointer] = frame.mPointerY[pointer];
        }
    }
}

void WindowInputManager::GetDeviceFrame(InputFrame& out, uint32_t slot) {
    InputDevice* device = GetDevice(slot);
    // A missing or disabled device leaves out as the caller passed it.
    if (!device || !device->IsEnabled()) return;
    CriticalSectionLock lock(mLock);
    // A good sample becomes the slot's saved frame; a disconnected device or a failed sample gets
    // the saved one back.
    if (!device->IsDisconnected() && device->Sample(true, out))
        mDeviceFrames[slot] = out;
    else
        out = mDeviceFrames[slot];
}

void WindowInputManager::Flush() {
    CriticalSectionLock lock(mLock);
    // Without this, a slot that cannot be sampled would bring back input from before the flush.
    std::memset(mDeviceFrames, 0, sizeof mDeviceFrames);
    for (auto& device : mDevices)
        if (device) device->ResetState();
}

void WindowInputManager::SetSampleRate(float rate) {
    CriticalSectionLock lock(mLock);
    ORVU_ASSERT(rate > 0);
    // A rate not above 0 keeps the old interval, which is still restarted.
    if (rate > 0.0f) mSampleInterval.SetInterval(1.0f / rate);
    mSampleInterval.Restart();
}

InputDevice* WindowInputManager::GetDevice(uint32_t slot) const {
    return slot < MaxNumDevices ? mDevices[slot].get() : nullptr;
}

void WindowInputManager::BeginMapControl(uint32_t slot, const MapControlRequest& request) {
    // A bad or empty slot is ignored without a report, unlike in the vibration calls.
    if (InputDevice* device = GetDevice(slot)) device->BeginMapControl(request);
}

void WindowInputManager::CancelMapControl(uint32_t slot) {
    if (InputDevice* device = GetDevice(slot)) device->CancelMapControl();
}

InputDevice* WindowInputManager::CheckedDevice(uint32_t slot) const {
    const uint32_t id = slot;
    ORVU_ASSERT(MaxNumDevices > id);
    // Returns before the array is indexed out of range. An empty slot also gives null, so callers
    // test the result.
    if (id >= MaxNumDevices) return nullptr;
    ORVU_ASSERT(NULL != mDevices[id]);
    return mDevices[id].get();
}

// Holds the lock over the whole loop, so no update runs between two devices and a change reaches
// them all together.
template <class Call>
void WindowInputManager::ForEachDevice(Call&& call) {
    CriticalSectionLock lock(mLock);
    for (auto& device : mDevices)
        if (device) call(*device);
}

// The vibration calls come from the scripts; the lock keeps them out of a running update.
void WindowInputManager::AddVibration(uint32_t slot, const Vibration& vibration) {
    CriticalSectionLock lock(mLock);
    if (InputDevice* device = CheckedDevice(slot)) device->AddVibration(vibration);
}

void WindowInputManager::AddVibrationAll(const Vibration& vibration) {
    ForEachDevice([&](InputDevice& device) { device.AddVibration(vibration); });
}

void WindowInputManager::RemoveVibration(uint32_t slot, uint32_t id) {
    CriticalSectionLock lock(mLock);
    if (InputDevice* device = CheckedDevice(slot)) device->RemoveVibration(id);
}

void WindowInputManager::RemoveVibrationAll(uint32_t id) {
    ForEachDevice([&](InputDevice& device) { device.RemoveVibration(id); });
}

void WindowInputManager::StopVibration(uint32_t slot) {
    CriticalSectionLock lock(mLock);
    if (InputDevice* device = CheckedDevice(slot)) device->StopVibration();
}

void WindowInputManager::StopVibrationAll() {
    ForEachDevice([](InputDevice& device) { device.StopVibration(); });
}

void WindowInputManager::EnableVibrationAll(bool enabled) {
    ForEachDevice([&](InputDevice& device) { device.EnableVibration(enabled); });
}

void WindowInputManager::EnableVibration(uint32_t slot, bool enabled) {
    CriticalSectionLock lock(mLock);
    if (InputDevice* device = CheckedDevice(slot)) device->EnableVibration(enabled);
}
