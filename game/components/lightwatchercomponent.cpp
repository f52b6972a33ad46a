#include "game/components/lightwatchercomponent.h"

#include <utility>

#include "game/components/componentnetwork.h"
#include "game/components/networkcomponent.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "util/profiler.h"
#include "util/stringbuilder.h"

void cLightWatcherComponent::Update(float) {
    ProfileScope zone("cLightWatcherComponent::Update", __FILE__, __LINE__);
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    if (!sim) return;
    // The sampling stops adding lights once the sum reaches this, so the light value is exact only
    // below it; a higher minimum buys exactness at the cost of visiting more lights.
    const float threshold = mLightThresh > mMinLightThresh ? mLightThresh : mMinLightThresh;
    sim->GetLightAtPoint(mEntity->GetWorldPosition(), mLightValue, mAmbientLight, threshold);
    const bool enter = !mInLight && mLightValue >= mLightThresh;
    const bool leave = mInLight && mLightValue <= mDarkThresh;
    if (!enter && !leave) return;
    mLastChange = sim->GetUpdateTickTime();
    mInLight = enter;
    // A client's copy of a networked entity switches quietly: the server tells its scripts.
    if (mEntity->IsLocallySimulated()) mEntity->PushEvent(enter ? "enterlight" : "enterdark");
}

float cLightWatcherComponent::SecondsSinceChange() const {
    const Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    return sim ? SecondsBetween(sim->GetUpdateTickTime(), mLastChange) : 0.0f;
}

void cLightWatcherComponent::SetLightThresh(float threshold) {
    if (threshold == mLightThresh) return;
    mDirty |= kDirtyLightThresh;
    mLightThresh = threshold;
}

void cLightWatcherComponent::SetDarkThresh(float threshold) {
    if (threshold == mDarkThresh) return;
    mDirty |= kDirtyDarkThresh;
    mDarkThresh = threshold;
}

void cLightWatcherComponent::SetMinLightThresh(float threshold) {
    if (!(threshold > mMinLightThresh)) return;
    mDirty |= kDirtyMinLightThresh;
    mMinLightThresh = threshold;
}

void cLightWatcherComponent::GetDebugString(StringBuilder& builder) {
    builder.Append(mInLight ? "IN LIGHT: " : "IN DARK: ")
        .AppendFloat(SecondsSinceChange())
        .Append("-->")
        .AppendFloat(mLightValue)
        .Append("/")
        .AppendFloat(mLightThresh);
}

bool cLightWatcherComponent::Serialize(RakNet::BitStream& out, bool full) {
    const uint8_t bits = full ? mDirty | mPristineDirty : mDirty;
    if (bits == 0) return false;
    for (const auto& [bit, value] :
         {std::pair{kDirtyLightThresh, mLightThresh}, std::pair{kDirtyDarkThresh, mDarkThresh},
          std::pair{kDirtyMinLightThresh, mMinLightThresh}}) {
        out.Write((bits & bit) != 0);
        if (bits & bit) out.Write(value);
    }
    return true;
}

bool cLightWatcherComponent::Deserialize(RakNet::BitStream& in) {
    // The minimum is stored as received, lower or not: the server's value is the one that holds.
    bool anyRead = false;
    const char* error = ReadPresentFloats(
        in,
        {{mLightThresh, "light threshold"}, {mDarkThresh, "dark threshold"}, {mMinLightThresh, "min light threshold"}},
        anyRead);
    if (!error) return true;
    LogComponentDeserializeError(this, error);
    return false;
}

void cLightWatcherComponent::ClearDirty() {
    mPristineDirty |= mDirty;
    mDirty = 0;
}
