#pragma once
// Rumble effects of a device's motors. Scripts start and stop effects by id; several may run at
// once. The vibrator mixes its running effects into one strength, the largest magnitude, and
// hands it to the device only when it changes, so a steady set costs no device call.
#include <cstdint>
#include <vector>

class InputDevice;

// One effect: an id chosen by the caller (several may share it), a duration in seconds (> 0), a
// magnitude in [0, 1] and whether it ends only by removal.
struct Vibration {
    Vibration() = default;
    // Reports a duration not above 0 and a magnitude outside [0, 1]; clamps the magnitude.
    Vibration(uint32_t id, double duration, double magnitude, bool persistent);

    uint32_t mId = 0;
    double mDuration = 0.0;
    double mMagnitude = 0.0;
    bool mPersistent = false;
};

class Vibrator {
public:
    Vibrator() = default;
    Vibrator(const Vibrator&) = delete;
    Vibrator& operator=(const Vibrator&) = delete;

    // The device whose SetVibration receives the mixed strength; set once by its owner.
    void SetDevice(InputDevice* device);

    // Disabled: nothing. A duration not above 0 is refused with a log line. Does not apply: the
    // motors follow at the next Update.
    void Add(const Vibration& vibration);
    // Disabled: nothing. Removes every entry of the id; does not apply.
    void Remove(uint32_t id);
    // Disabled: nothing. Ages every entry, drops the timed-out ones, applies.
    void Update(float dt);
    // Drops every entry (enabled or not), applies.
    void Clear();
    // Stores the flag, drops every entry, applies.
    void SetEnabled(bool enabled);

    bool IsEnabled() const { return mEnabled; }
    size_t GetCount() const { return mEntries.size(); }
    double GetAppliedMagnitude() const { return mApplied; }

private:
    struct Entry {
        float elapsed;
        Vibration vibration;
    };
    // Room for the effects a busy scene runs without growing the list.
    static constexpr size_t kReserve = 16;

    void Apply();

    std::vector<Entry> mEntries;
    InputDevice* mDevice = nullptr;
    bool mEnabled = true;
    double mApplied = 0.0;
};
