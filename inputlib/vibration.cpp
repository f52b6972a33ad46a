/*
 * Keeps the list of running effects and their ages. Add and Remove only edit the list; Update,
 * Clear and SetEnabled end in Apply, which needs the device set before the strength first changes.
 */
#include "inputlib/vibration.h"

#include <algorithm>

#include "inputlib/inputdevice.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

Vibration::Vibration(uint32_t id, double duration, double magnitude, bool persistent)
    : mId(id), mDuration(duration), mMagnitude(magnitude), mPersistent(persistent) {
    ORVU_ASSERT(0.0 < duration);
    ORVU_ASSERT(0.0 <= magnitude);
    ORVU_ASSERT(1.0 >= magnitude);
    mMagnitude = std::clamp(magnitude, 0.0, 1.0);
}

void Vibrator::SetDevice(InputDevice* device) {
    ORVU_ASSERT(NULL != device);
    mDevice = device;
    mEntries.reserve(kReserve);
}

void Vibrator::Add(const Vibration& vibration) {
    if (!mEnabled) return;
    ORVU_ASSERT(0.0 < vibration.mDuration);
    ORVU_ASSERT(0.0 <= vibration.mMagnitude);
    ORVU_ASSERT(1.0 >= vibration.mMagnitude);
    // Written as a negation so that a NaN duration is refused too.
    if (!(vibration.mDuration > 0.0)) {
        LOG(0, 1, "Vibrator::Add -- Invalid duration: %.2f for vibration id: %d", vibration.mDuration,
            static_cast<int>(vibration.mId));
        return;
    }
    mEntries.push_back({0.0f, vibration});
}

void Vibrator::Remove(uint32_t id) {
    if (!mEnabled) return;
    const size_t before = mEntries.size();
    std::erase_if(mEntries, [id](const Entry& entry) { return entry.vibration.mId == id; });
    if (mEntries.size() == before)
        LOG(0, 1, "Vibrator::Remove could not find Vibration %u! %lu effects on stack.", id,
            static_cast<unsigned long>(before));
}

void Vibrator::Update(float dt) {
    if (!mEnabled) return;
    for (Entry& entry : mEntries) entry.elapsed += dt;
    // The limit itself still runs: at a duration of 0.5 and steps of 0.25, the effect ends at the
    // third update. Persistent entries age but stay.
    std::erase_if(mEntries, [](const Entry& entry) {
        return !entry.vibration.mPersistent && entry.elapsed > entry.vibration.mDuration;
    });
    Apply();
}

void Vibrator::Clear() {
    mEntries.clear();
    Apply();
}

void Vibrator::SetEnabled(bool enabled) {
    mEnabled = enabled;
    // Applied here because Update returns early once disabled and could not stop the motors.
    Clear();
}

void Vibrator::Apply() {
    double mixed = 0.0;
    for (const Entry& entry : mEntries) mixed = std::max(mixed, entry.vibration.mMagnitude);
    // The exact comparison works because the maximum is a copy of one magnitude, or 0 for an empty
    // list, not a computed sum.
    if (mixed == mApplied) return;
    ORVU_ASSERT(NULL != mDevice);
    if (mDevice) mDevice->SetVibration(mixed);
    mApplied = mixed;
}
