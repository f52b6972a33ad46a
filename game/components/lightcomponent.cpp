/*
 * Keeps a light's values, the reach derived from them and the program-wide maximum reach in step.
 * The setters for radius, intensity and falloff store the value and go through ValueChanged, which
 * marks a change bit and calls Recalculate. Attaching, waking, sleeping and enabling adjust the
 * maximum without changing the reach. Serialize writes what the change bits name, Deserialize
 * stores values without marking them, and ClearDirty folds the sent bits into the record of
 * differences from the pristine state that a full update uses.
 */
#include "game/components/lightcomponent.h"

#include <cmath>

#include "game/components/componentnetwork.h"
#include "game/components/networkcomponent.h"
#include "networklib/replication/valueserializers.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "util/stringbuilder.h"

// --- The calculated radius and the program-wide maximum ---

float LightComponent::CalculateRadius(float radius, float intensity, float falloff) {
    // Radius 2, intensity 0.5 and falloff 1 give 2 x 6.64 ^ 0.693, about 7.43. At intensity 1 the
    // logarithm is 0, the exponent is zero too and the power is 1, so the reach equals the radius,
    // which agrees with the field defaults of 1.
    const float logIntensity = std::log(intensity);
    const float value = radius * std::pow(std::log(0.01f) / logIntensity, -logIntensity / falloff);
    // One NaN would make every later maximum depend on the order the lights are visited in.
    return std::isfinite(value) ? value : 0.0f;
}

// A light without an entity counts as asleep, so the setters may run before attachment without
// touching the maximum.
bool LightComponent::IsAwake() const { return mEntity && !mEntity->IsSleeping(); }

void LightComponent::UpdateMaxLightRadius() const {
    if (mEnabled) cEntityManager::RaiseMaxLightRadius(mCutoffDistance);
}

void LightComponent::Recalculate() {
    // The old reach is kept to tell whether this light may have been the one holding the maximum.
    const float old = mCutoffDistance;
    mCutoffDistance = CalculateRadius(mRadius, mIntensity, mFalloff);
    if (!mEnabled || !IsAwake()) return;
    // If the maximum is 8 and this light drops from 8 to 5, the next largest light is unknown, so
    // the simulation recounts. A light that was below the maximum can shrink without any recount.
    if (old == cEntityManager::GetMaxLightRadius() && old > mCutoffDistance) {
        if (Simulation* sim = mEntity->GetSimulation()) sim->UpdateMaxLightRadius();
        // A light whose entity has not joined the awake lists yet is not among those recounted.
        UpdateMaxLightRadius();
    } else if (mCutoffDistance > cEntityManager::GetMaxLightRadius()) {
        cEntityManager::RaiseMaxLightRadius(mCutoffDistance);
    }
}

void LightComponent::OnAttached() {
    if (!mEnabled) return;
    // Enable skips the tag while there is no entity, so a light enabled before attachment gets it
    // here.
    mEntity->AddTag(kLightTag);
    // A light the scripts never change would otherwise never count for the maximum, and the
    // sampling would not look far enough to find it.
    if (IsAwake()) UpdateMaxLightRadius();
}

// Recalculate leaves the maximum alone during sleep, so a reach that grew meanwhile is counted
// now.
void LightComponent::OnWake() { UpdateMaxLightRadius(); }

void LightComponent::OnSleep() {
    if (!mEnabled || mCutoffDistance != cEntityManager::GetMaxLightRadius()) return;
    if (Simulation* sim = mEntity->GetSimulation()) sim->UpdateMaxLightRadius();
}

// --- Setters ---

void LightComponent::Enable(bool enabled) {
    if (enabled == mEnabled) return;
    // The early return above guarantees a real change, which the toggle relies on: setting the
    // same state twice must not flip the bit.
    mDirty ^= kDirtyEnabled;
    mEnabled = enabled;
    if (!mEntity) return;
    if (enabled) {
        mEntity->AddTag(kLightTag);
        if (IsAwake() && mCutoffDistance > cEntityManager::GetMaxLightRadius())
            cEntityManager::RaiseMaxLightRadius(mCutoffDistance);
        return;
    }
    mEntity->RemoveTag(kLightTag);
    if (IsAwake() && mCutoffDistance == cEntityManager::GetMaxLightRadius())
        if (Simulation* sim = mEntity->GetSimulation()) sim->UpdateMaxLightRadius();
}

void LightComponent::ValueChanged(uint8_t bit) {
    if (!mClientModulation) mDirty |= bit;
    Recalculate();
}

// There is no equality test here, unlike in SetColour: storing the same radius again still marks
// it as changed.
void LightComponent::SetRadius(float radius) {
    mRadius = radius;
    ValueChanged(kDirtyRadius);
}

void LightComponent::SetIntensity(float intensity) {
    mIntensity = intensity;
    ValueChanged(kDirtyIntensity);
}

void LightComponent::SetFalloff(float falloff) {
    mFalloff = falloff;
    ValueChanged(kDirtyFalloff);
}

void LightComponent::SetColour(PackedColour colour) {
    if (colour == mColour) return;
    if (!mClientModulation) mDirty |= kDirtyColour;
    mColour = colour;
}

void LightComponent::SetDisableOnSceneRemoval(bool disable) {
    if (disable == mDisableOnSceneRemoval) return;
    mDirty ^= kDirtyDisableOnSceneRemoval;
    mDisableOnSceneRemoval = disable;
}

void LightComponent::EnableClientModulation(bool enable) {
    if (enable == mClientModulation) return;
    mDirty ^= kDirtyClientModulation;
    // While modulation was on the value setters left no bits, so switching it off has to mark all
    // four values, changed or not.
    mClientModulation = enable;
    // The server's values go out again.
    if (!enable) mDirty |= kDirtyRadius | kDirtyIntensity | kDirtyFalloff | kDirtyColour;
}

void LightComponent::GetDebugString(StringBuilder& builder) {
    builder.Append(mEnabled ? "On " : "Off ")
        .Append(", R: ")
        .AppendFloat(mRadius)
        .Append(", I: ")
        .AppendFloat(mIntensity)
        .Append(", F: ")
        .AppendFloat(mFalloff)
        .Append(mClientModulation ? "Client" : "Server")
        .Append(", Size: ")
        .AppendFloat(mCutoffDistance);
}

// --- The network channel ---

bool LightComponent::Serialize(RakNet::BitStream& out, bool full) {
    // A full update adds the bits of everything that has differed since the pristine state, for a
    // receiver that has seen none of the earlier updates.
    const uint8_t bits = full ? mDirty | mPristineDirty : mDirty;
    if (bits == 0) return false;
    // Written whatever bit caused the update, so the enabled bit only decides whether there is
    // something to send.
    out.Write(mEnabled);
    // The stream is cut back after the last group that carries a change.
    RakNet::BitSize_t cut = out.GetWriteOffset();
    // With only the intensity changed, the stream is the enabled bit, a 0 for the radius, a 1 and
    // 32 bits of intensity. The flags written after that are dropped by moving the offset back to
    // bit 35.
    auto value = [&](uint8_t bit, float v) {
        out.Write((bits & bit) != 0);
        if (!(bits & bit)) return;
        out.Write(v);
        cut = out.GetWriteOffset();
    };
    value(kDirtyRadius, mRadius);
    value(kDirtyIntensity, mIntensity);
    value(kDirtyFalloff, mFalloff);
    out.Write((bits & kDirtyColour) != 0);
    if (bits & kDirtyColour) {
        SerializeColour(out, mColour);
        cut = out.GetWriteOffset();
    }
    out.Write(mClientModulation);
    if (bits & kDirtyClientModulation) cut = out.GetWriteOffset();
    // This value comes last, so when it is sent nothing before it may be cut.
    if (bits & kDirtyDisableOnSceneRemoval)
        out.Write(mDisableOnSceneRemoval);
    else
        out.SetWriteOffset(cut);
    return true;
}

bool LightComponent::Deserialize(RakNet::BitStream& in) {
    if (in.GetNumberOfUnreadBits() == 0) return true;
    // Stored directly: the tag and the maximum are the server's business.
    in.Read(mEnabled);
    bool valuesRead = false;
    const char* error = ReadPresentFloats(
        in, {{mRadius, "control radius"}, {mIntensity, "control intensity"}, {mFalloff, "falloff"}}, valuesRead);
    // Values read before an error stay, so the calculated radius must follow them.
    if (valuesRead) Recalculate();
    bool present = false;
    // A failed read of the flag means the sender cut the stream here, which is no error; a flag
    // without its colour is one.
    if (!error && in.Read(present) && present && !DeserializeColour(in, mColour)) error = "colour";
    if (error) {
        LogComponentDeserializeError(this, error);
        return false;
    }
    // The trailing values have no flags. When the stream ends before them, the present values
    // stay.
    if (in.GetNumberOfUnreadBits() > 0) in.Read(mClientModulation);
    if (in.GetNumberOfUnreadBits() > 0) in.Read(mDisableOnSceneRemoval);
    return true;
}

void LightComponent::ClearDirty() {
    // The four value bits accumulate, while the three toggles cancel: a light switched off in one
    // update and on again in a later one leaves 0x01 ^ 0x01 = 0, as it is back in its pristine
    // state.
    mPristineDirty = (mPristineDirty | (mDirty & 0xBC)) ^ (mDirty & 0x43);
    mDirty = 0;
}
