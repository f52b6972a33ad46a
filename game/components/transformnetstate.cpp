// The replicated side of the Transform: its network channel, the interpolation of server
// updates on clients and the local player's movement prediction.
#include <cmath>

#include "game/components/componentnetwork.h"
#include "game/components/followercomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "networklib/replication/valueserializers.h"
#include "simlib/networkservice.h"
#include "systemlib/logger.h"
#include "transport/bitstream.h"

namespace {

// Beyond this fill ratio a moving player waits for the server; at or below half of it a wait
// ends as soon as a server position matches.
constexpr float kWaitingFill = 0.952381f;
// About 0.476. The gap between the two limits keeps a history hovering near one of them from
// switching between waiting and resumed on each sample.
const float kResumeFill = kWaitingFill * 0.5f;
// Histories: the prediction spans this long.
constexpr uint32_t kPredictionSpanMs = 2100;
// Interpolated entities tagged with this get no history.
constexpr uint32_t kTagNoInterpolation = 0x2E2810E0;
// Position, reset and resync never go out for a Transform its Follower places; the reset and
// resync bits are sent once and never kept.
constexpr uint16_t kFollowerMask = 0xF7DE;
// Lacks 0x0020 and 0x0800 like kFollowerMask but keeps bit 0, so a position already sent stays
// available to a later full send.
constexpr uint16_t kKeptMask = 0xF7DF;
// Heights of this magnitude or less are stored as 0 in SetClientPristine.
constexpr float kZeroHeight = 1.1920929e-7f;

// Callers compare the result directly with Tolerance() and MatchTolerance(), so those two count
// here as squared distances.
float DistanceSquared(const Vector3& a, const Vector3& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Exact comparison without a tolerance: the smallest move counts as a move, and a NaN coordinate
// matches nothing, not even itself.
bool SameVector(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

void WriteModel(RakNet::BitStream& out, int32_t model) {
    // Keeps 0 to 7. A model of -1 would turn into 7 here, which is why Serialize sends "none" as a
    // separate bit.
    const unsigned char bits = static_cast<unsigned char>(model & 7);
    out.WriteBits(&bits, 3);
}

}  // namespace

void TransformComponent::Locomotor(const char* text, const char* event) {
    LOG(0, 1, "%s", text);
    if (mEntity) mEntity->PushEvent(event);
}

// --- Prediction ---

void TransformComponent::EnablePrediction(bool on) {
    // Prediction exists on clients; elsewhere the call changes nothing.
    if (!IsClient()) return;
    if (on && !mPrediction) {
        const NetworkService* net = Net();
        // Falls back to 33 ms without a network service, and the lower bound of 1 keeps a zero
        // period out of the history.
        const uint32_t updateMs = std::max<uint32_t>(net ? net->GetUpdatePeriodMs() : 33, 1);
        mPrediction = std::make_unique<TransformationHistory>(updateMs, kPredictionSpanMs);
        mPredictionWait = 0.0f;
        mDesyncState = kInSync;
    } else if (!on && mPrediction) {
        // An empty history leaves nothing to slide back from, so the event alone goes out.
        // Otherwise CancelPrediction pushes the same event through ResetPrediction.
        if (mPrediction->GetSampleCount() == 0) {
            if (mEntity) mEntity->PushEvent("cancelmovementprediction");
        } else {
            CancelPrediction();
        }
        // Has to follow CancelPrediction: ResetPrediction returns early without a history, and it
        // would overwrite kNoPrediction with kInSync.
        mPrediction.reset();
        mDesyncState = kNoPrediction;
    }
}

// Adds the current position to the prediction history. Samples are held back while a correction
// plays, and a history that gets too full starts the wait which ReconcilePrediction later ends.
void TransformComponent::RecordPrediction(float dt) {
    if (!mPrediction || !IsClient() || !mEntity || !mEntity->LacksFixedTag()) return;
    const uint32_t now = Now();
    const float heading = GetRotationDegrees();
    // With a tick of 66 ms and now at 1000, a latest correction sample at 950 (934 or later) still
    // blocks recording; one at 930 lets the countdown below run.
    if (mInterpolation && mInterpolation->GetSampleCount() > 0) {
        // A correction is being replayed: record again once it has played out.
        if (mInterpolation->GetLatestTime() >= now - NetTickMs()) return;
        if (mPredictionWait > dt) {
            mPredictionWait -= dt;
            return;
        }
        // Without this WallUpdate would go on pulling the entity to the old correction while the
        // new prediction moves it.
        mInterpolation->Clear();
        mPrediction->Write(mPosition, heading, now, false);
        mPredictionWait = 0.0f;
        return;
    }
    if (mPrediction->GetSampleCount() == 0) {
        // The first sample is written even when standing still, since ReconcilePrediction needs
        // one to compare the server's position with.
        mPrediction->Write(mPosition, heading, now, false);
        return;
    }
    Vector3 latest;
    float angle = 0.0f;
    mPrediction->GetLatest(latest, angle);
    // Turning on the spot adds no sample: the position alone decides, and the heading is stored
    // along with the next move.
    if (SameVector(latest, mPosition)) return;
    mPrediction->Write(mPosition, heading, now, false);
    // The order of the tests matters. kInSync limits the event and the resync request to one per
    // wait, and the collapse, which may change the history, is tried only once the history is
    // nearly full.
    if (mDesyncState == kInSync && mPrediction->GetFillRatio() >= kWaitingFill &&
        !mPrediction->CollapseIfStationary(Tolerance())) {
        mDesyncState = kWaiting;
        Locomotor("Locomotor: Waiting for server...", "desync_waiting");
        if (NetworkService* net = Net()) net->SendResyncRequest();
    }
}

// Compares a server position with the prediction. True means the caller must leave the entity
// where it is, because the prediction stands or a slide has been set up; false means the caller
// applies the server's values. mNetworkPosition must be stored before the call, as
// CancelPrediction slides to that and not to the argument.
bool TransformComponent::ReconcilePrediction(const Vector3& serverPosition, bool resyncAllowed) {
    if (!mPrediction) return false;
    const bool fixed = mEntity && !mEntity->LacksFixedTag();
    if (mPrediction->GetSampleCount() == 0) {
        if (!fixed && mInterpolation && mInterpolation->GetSampleCount() > 0) {
            Vector3 latest;
            float angle = 0.0f;
            mInterpolation->GetLatest(latest, angle);
            // The replayed correction already ends at the server's position, so there is nothing
            // to add.
            if (DistanceSquared(latest, serverPosition) < MatchTolerance()) return true;
        }
        // The server still disagrees, so a running wait starts over at two ticks, in seconds: a
        // tick of 66 ms gives 66 * 0.002 = 0.132.
        if (mPredictionWait > 0.0f) mPredictionWait = NetTickMs() * 0.002f;
        return false;
    }
    // An entity with the fixed tag can't be moved by its own prediction, so whatever was predicted
    // gives way to the server.
    if (fixed) {
        CancelPrediction();
        return true;
    }
    // No usable match in the history counts as a misprediction. The wait is set after
    // CancelPrediction because ResetPrediction zeroes it.
    if (!mPrediction->PruneBeforeClosest(serverPosition, Tolerance())) {
        CancelPrediction();
        mPredictionWait = NetTickMs() * 0.002f;
        return true;
    }
    // This relies on the order of the enum: states below kWaiting need no resume step. Keep that
    // in mind when adding a state.
    if (mDesyncState < kWaiting) return true;
    if (mPrediction->CollapseIfStationary(Tolerance()) || mPrediction->GetFillRatio() <= kResumeFill) {
        mDesyncState = kInSync;
        Locomotor("Locomotor: Resumed", "desync_resumed");
        return true;
    }
    // The server sent the resync bit, so the wait ends here one way or the other: close enough
    // keeps the newest sample as the new start, too far drops the prediction.
    if (resyncAllowed) {
        Vector3 latest;
        float angle = 0.0f;
        mPrediction->GetLatest(latest, angle);
        if (DistanceSquared(latest, serverPosition) < Tolerance()) {
            mPrediction->KeepNewestOnly();
            mDesyncState = kInSync;
            Locomotor("Locomotor: Resynced", "desync_resumed");
        } else {
            CancelPrediction();
        }
        return true;
    }
    // Entered once per wait, so the buffering event isn't repeated with each further server
    // position.
    if (mDesyncState == kWaiting) {
        mDesyncState = kBuffering;
        Locomotor("Locomotor: Buffering...", "desync_buffering");
    }
    return true;
}

// Drops the prediction and, where there is an interpolation history, hands the entity over to it.
// Resetting first empties the prediction, so Deserialize then sees an interpolating entity and not
// a predicting one.
void TransformComponent::CancelPrediction() {
    ResetPrediction();
    // Slide from where the prediction had the entity to the server's position over one tick.
    if (mInterpolation) {
        const uint32_t now = Now();
        // The older sample goes in first. With a tick of 66, an update period of 33 and now at
        // 1000 the samples lie at 934 and 1000, and WallUpdate asks for 967, halfway along the
        // slide.
        mInterpolation->Write(mPosition, GetRotationDegrees(), now - NetTickMs(), false);
        mInterpolation->Write(mNetworkPosition, mNetworkRotation, now, true);
    }
}

// Empties the history without moving the entity; the history object stays, so recording can start
// again. The result tells whether prediction is enabled, not whether there were samples.
bool TransformComponent::ResetPrediction() {
    if (!mPrediction) return false;
    if (mEntity) mEntity->PushEvent("cancelmovementprediction");
    mPrediction->Clear();
    mPredictionWait = 0.0f;
    if (mDesyncState != kInSync) {
        mDesyncState = kInSync;
        Locomotor("Locomotor: Reset", "desync_resumed");
    }
    return true;
}

// True only if there were samples and they could be collapsed; the history may change, unlike in
// HasPredictedMovement.
bool TransformComponent::SettlePrediction() {
    return mPrediction && mPrediction->GetSampleCount() > 0 && mPrediction->CollapseIfStationary(Tolerance());
}

bool TransformComponent::HasPredictedMovement() const { return mPrediction && !mPrediction->IsStationary(Tolerance()); }

// The newest predicted sample, or the current position when nothing has been predicted.
Vector3 TransformComponent::GetPredictionPosition() const {
    Vector3 latest = mPosition;
    float angle = 0.0f;
    if (mPrediction && mPrediction->GetSampleCount() > 0) mPrediction->GetLatest(latest, angle);
    return latest;
}

void TransformComponent::SetInterpolateRotation(bool interpolate) {
    if (mInterpolation) mInterpolation->SetInterpolateRotation(interpolate);
}

// Makes receivers jump instead of slide. The reset bit empties their histories before the position
// is applied, so Deserialize finds no samples and teleports. Position and rotation are marked too,
// so that the new placement travels with the reset.
void TransformComponent::ClearTransformationHistory() {
    if (mInterpolation) mInterpolation->Clear();
    mDirty |= kDirtyPosition | kDirtyRotation | kDirtyReset;
}

// --- Interpolation ---

void TransformComponent::WallUpdate(float) {
    // Catches an entity that got the fixed tag after it had predicted samples, without waiting for
    // the next server update.
    if (mPrediction && mPrediction->GetSampleCount() > 0 && mEntity && !mEntity->LacksFixedTag()) CancelPrediction();
    if (!mInterpolation || mInterpolation->GetSampleCount() == 0) return;
    Vector3 p = mPosition;
    float r = GetRotationDegrees();
    const NetworkService* net = Net();
    // Playback runs behind the present by one tick less one update period: 66 - 33 = 33 ms.
    const uint32_t delay = NetTickMs() - (net ? net->GetUpdatePeriodMs() : 33);
    const uint32_t now = Now();
    // p and r go in as the current placement, so a result equal to it causes no transform update
    // below.
    mInterpolation->Sample(p, r, now - delay, now);
    if (!SameVector(p, mPosition)) TeleportTo(p);
    if (!(r == GetRotationDegrees())) SetRotation(r, true, true);
}

// Creates the interpolation history on clients, for networked entities whose server tick spans
// more than one 33 ms step.
void TransformComponent::OnPrefabConstructionComplete() {
    if (!IsClient() || !mEntity || !mEntity->HasNetworkComponent()) return;
    const uint32_t tick = NetTickMs();
    // A tick of 33 gives 1 and no history; 50 gives 2 and a span of 100 ms; 100 gives 4 and a span
    // of 400 ms.
    const float n = std::ceil(static_cast<float>(tick) / 33.0f);
    if (mInterpolation) {
        ORVU_ASSERT_TEXT(false, "!mTransformationHistory");
        return;
    }
    if (n < 2.0f || mEntity->HasTag(kTagNoInterpolation)) return;
    mInterpolation = std::make_unique<TransformationHistory>(tick, static_cast<uint32_t>(n) * tick);
}

// --- Network channel ---

bool TransformComponent::Serialize(RakNet::BitStream& out, bool full) {
    // A full send adds what earlier sends already cleared from mDirty, for a receiver that has
    // seen none of them.
    uint16_t bits = full ? (mDirty | mAccumulatedDirty) : mDirty;
    // With a Follower the work goes on even when no bit is left, because the Follower may have
    // state of its own to send.
    if (mFollower)
        bits &= kFollowerMask;
    else if (bits == 0)
        return false;

    // keep marks the end of the last group that matters. Rotation alone writes an absent bit, a
    // present bit and a 32-bit float; the five absent bits behind them are cut, leaving 34 of 39
    // bits. The order of the groups must match Deserialize, as nothing in the stream names them.
    const RakNet::BitSize_t start = out.GetWriteOffset();
    RakNet::BitSize_t keep = start;
    auto group = [&](uint16_t mask) {
        const bool present = (bits & mask) != 0;
        out.Write(present);
        return present;
    };
    if (group(kDirtyPosition)) {
        SerializeOptionalVector3(out, mPosition, bits & kDirtyPositionX, bits & kDirtyPositionY,
                                 bits & kDirtyPositionZ);
        keep = out.GetWriteOffset();
    }
    if (group(kDirtyRotation)) {
        out.Write(GetRotationDegrees());
        keep = out.GetWriteOffset();
    }
    // The presence bit is the whole message here, as for the resync group.
    if (group(kDirtyReset)) keep = out.GetWriteOffset();
    if (group(kDirtyScaleX | kDirtyScaleY | kDirtyScaleZ)) {
        SerializeOptionalTuple(out, mScale, bits & kDirtyScaleX, bits & kDirtyScaleY, bits & kDirtyScaleZ);
        keep = out.GetWriteOffset();
    }
    if (group(kDirtyFacingModel)) {
        WriteModel(out, mFacingModel);
        keep = out.GetWriteOffset();
    }
    if (group(kDirtyPredictedFacingModel)) {
        // "None" is a trailing 0 bit, which the cut below may drop.
        keep = out.GetWriteOffset();
        out.Write(mPredictedFacingModel != -1);
        if (mPredictedFacingModel != -1) {
            WriteModel(out, mPredictedFacingModel);
            keep = out.GetWriteOffset();
        }
    }
    if (group(kDirtyResync)) keep = out.GetWriteOffset();
    // The Follower's state closes the channel; without it the trailing absent groups go.
    if (mFollower && mFollower->Serialize(out, full)) return true;
    // Also discards whatever the Follower wrote before returning false.
    out.SetWriteOffset(keep);
    // False when no group was present, which can happen for a Transform with a Follower.
    return keep > start;
}

// Reads the groups in Serialize's order, then applies them. An empty or shortened channel is
// valid; false is returned for a bad value or when the Follower's state can't be read.
bool TransformComponent::Deserialize(RakNet::BitStream& in) {
    if (in.GetNumberOfUnreadBits() == 0) return true;

    // Everything is read before anything is applied: a channel that fails leaves the
    // Transform as it was.
    Vector3 position = mNetworkPosition;
    // The locals start from the last server values, so a partial update builds on those and not on
    // the interpolated or predicted placement.
    Vector3 scale = mNetworkScale;
    float rotation = mNetworkRotation;
    int32_t model = mFacingModel;
    int32_t predicted = -1;
    bool gotPosition = false, gotRotation = false, gotReset = false, gotScale = false, gotModel = false;
    bool gotPredicted = false, resync = false;
    const char* error = nullptr;
    // Leaving the block with error still null means the sender cut the remaining absent groups;
    // with error set the channel is bad.
    do {
        bool present = false;
        if (!in.Read(present)) break;
        if (present) {
            if (!DeserializeOptionalVector3(in, position) || !IsFinite(position)) {
                error = "position";
                break;
            }
            gotPosition = true;
        }
        if (!in.Read(present)) break;
        if (present) {
            if (!in.Read(rotation) || !std::isfinite(rotation)) {
                error = "rotation";
                break;
            }
            gotRotation = true;
        }
        if (!in.Read(present)) break;
        gotReset = present;
        if (!in.Read(present)) break;
        if (present) {
            if (!DeserializeOptionalTuple(in, scale) || !IsFinite(scale)) {
                error = "scale";
                break;
            }
            gotScale = true;
        }
        if (!in.Read(present)) break;
        if (present) {
            unsigned char bits = 0;
            if (!in.ReadBits(&bits, 3)) {
                error = "facing model";
                break;
            }
            model = bits;
            gotModel = true;
        }
        if (!in.Read(present)) break;
        if (present) {
            bool some = false;
            // No bit left means Serialize cut the trailing 0 of "none", so predicted stays -1.
            if (in.GetNumberOfUnreadBits() > 0) in.Read(some);
            if (some) {
                unsigned char bits = 0;
                if (!in.ReadBits(&bits, 3)) {
                    error = "predicted facing model";
                    break;
                }
                predicted = bits;
            }
            gotPredicted = true;
        }
        if (!in.Read(present)) break;
        resync = present;
    } while (false);
    if (error) {
        LogComponentDeserializeError(this, error);
        return false;
    }
    // The Follower's bits are read before anything is applied: a failed read changes neither.
    FollowerComponent* follower = nullptr;
    FollowerComponent::Received followed;
    // Bits left after the seven groups belong to the Follower, which is created here if the
    // Transform had none.
    if (in.GetNumberOfUnreadBits() > 0) {
        follower = FindOrAddFollower();
        if (follower && !follower->Read(in, followed)) return false;
    }

    if (follower) follower->Apply(followed);
    if (gotPosition) mNetworkPosition = position;
    if (gotRotation) mNetworkRotation = rotation;
    // Must come before the position is applied: with both histories empty ReconcilePrediction
    // returns false and the entity teleports.
    if (gotReset) {
        if (mInterpolation) mInterpolation->Clear();
        ResetPrediction();
    }
    if (gotScale) {
        mNetworkScale = scale;
        mScale = scale;
    }
    bool modelChanged = false;
    if (gotModel) {
        // A client predicting its own facing model doesn't see the server's, so the new value is
        // stored without a refresh.
        if (model != mFacingModel && (!mPrediction || mPredictedFacingModel == -1)) modelChanged = true;
        mFacingModel = model;
    }
    // While prediction is on, the local predicted model wins over the server's echo of it.
    if (gotPredicted && !mPrediction && predicted != mPredictedFacingModel) {
        mPredictedFacingModel = predicted;
        modelChanged = true;
    }

    if (gotPosition || gotRotation) {
        if (!ReconcilePrediction(mNetworkPosition, resync)) {
            // Without samples there is nothing to slide from, so the entity snaps. The write below
            // then gives later updates a starting point.
            if (!mInterpolation || mInterpolation->GetSampleCount() == 0) {
                if (gotRotation) SetRotation(mNetworkRotation, true, true);
                if (gotPosition) TeleportTo(mNetworkPosition);
            }
            if (mInterpolation) mInterpolation->Write(mNetworkPosition, mNetworkRotation, Now(), true);
        }
    }
    // Looked up after ReconcilePrediction, which may have emptied one history and filled the
    // other.
    const bool interpolating = mInterpolation && mInterpolation->GetSampleCount() > 0;
    const bool predicting = mPrediction && mPrediction->GetSampleCount() > 0;
    if (gotRotation && !interpolating && !predicting) {
        SetRotation(mNetworkRotation, true, true);
    } else if (modelChanged) {
        SetRotation(GetRotationDegrees(), true, true);
        TellAnimState(true);
    } else if (gotScale) {
        UpdateTransform();
    } else if (!gotPosition && !gotRotation) {
        // Neither placement, scale nor model changed, so the follow step below isn't needed.
        return true;
    }
    // A move puts the follower back on its leader's symbol.
    if (mFollower && mFollower->GetLeader()) mFollower->FollowStep();
    return true;
}

// Moves sent bits to the accumulated set for later full sends: after a position with a reset, the
// position is kept and the reset is not.
void TransformComponent::ClearDirty() {
    mAccumulatedDirty |= mDirty & kKeptMask;
    mDirty = 0;
    if (mFollower) mFollower->CommitDirty();
}

// Makes the present state the baseline: even a full send leaves it out until something changes
// again.
void TransformComponent::SetPristine() {
    mDirty = mAccumulatedDirty = 0;
    if (mFollower) mFollower->ClearDirty();
}

// Takes the current placement as the last server values, the base on which Deserialize puts
// partial updates.
void TransformComponent::SetClientPristine() {
    mNetworkPosition = mPosition;
    if (std::fabs(mNetworkPosition.y) <= kZeroHeight) mNetworkPosition.y = 0.0f;
    mNetworkScale = mScale;
    mNetworkRotation = GetRotationDegrees();
}
