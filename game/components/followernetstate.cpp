// The Follower's replicated state, the tail of its entity's Transform channel:
//   leader changed (1 bit) [leader's 64-bit network id; a changed leader 0 ends the bits here],
//   symbol changed (1 bit) [32-bit hash], follow flags (2 bits), offset x, y, z as optional floats.
// The writer cuts the flags when neither they nor an offset axis changed; the reader takes what is
// missing as unchanged. Everything is read before anything is applied.
#include <cmath>

#include "game/components/componentnetwork.h"
#include "game/components/followercomponent.h"
#include "game/components/networkcomponent.h"
#include "networklib/replication/valueserializers.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/entityreplication.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"

namespace {

constexpr uint8_t kOffsetBits =
    FollowerComponent::kDirtyOffsetX | FollowerComponent::kDirtyOffsetY | FollowerComponent::kDirtyOffsetZ;

}  // namespace

bool FollowerComponent::Serialize(RakNet::BitStream& out, bool full) {
    const uint8_t bits = full ? (mDirty | mAccumulatedDirty) : mDirty;
    if (bits == 0) return false;
    RakNet::BitSize_t end = out.GetWriteOffset();
    if (bits & kDirtyLeader) {
        out.Write(true);
        if (mLeaderGUID == 0) return true;
        Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
        cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
        // All ones when the leader (or its Network component) is unknown: the peer stops following.
        const Entity* leader = manager ? manager->GetEntityByGUID(mLeaderGUID) : nullptr;
        out.Write(static_cast<uint64_t>(GetEntityNetworkID(leader)));
        end = out.GetWriteOffset();
    } else {
        out.Write(false);
    }
    if (bits & kDirtySymbol) {
        out.Write(true);
        out.Write(mSymbol.GetHash());
        end = out.GetWriteOffset();
    } else {
        out.Write(false);
    }
    const unsigned char flags = mFollowFlags & 3;
    out.WriteBits(&flags, 2);
    if (bits & kDirtyFlags) end = out.GetWriteOffset();
    if (bits & kOffsetBits) {
        SerializeOptionalFloat3(out, mOffset, bits & kDirtyOffsetX, bits & kDirtyOffsetY, bits & kDirtyOffsetZ);
        return true;
    }
    out.SetWriteOffset(end);
    return true;
}

bool FollowerComponent::Read(RakNet::BitStream& in, Received& received) const {
    const char* error = nullptr;
    do {
        bool changed = false;
        if (in.GetNumberOfUnreadBits() > 0) in.Read(changed);
        uint32_t leader = mLeaderGUID;
        if (changed) {
            leader = 0;
            if (in.GetNumberOfUnreadBits() > 0) {
                uint64_t id = 0;
                if (!in.Read(id)) {
                    error = "leader";
                    break;
                }
                const Entity* entity = GetEntityByNetworkID(mEntity ? mEntity->GetSimulation() : nullptr, id);
                leader = entity ? entity->GetGUID() : 0;
            }
            received.leaderPresent = true;
            received.leaderGUID = leader;
        }
        if (leader == 0 || in.GetNumberOfUnreadBits() == 0) break;
        bool present = false;
        in.Read(present);
        if (present) {
            if (!in.Read(received.symbolHash)) {
                error = "symbol";
                break;
            }
            received.symbolPresent = true;
        }
        if (in.GetNumberOfUnreadBits() == 0) break;
        unsigned char flags = 0;
        if (!in.ReadBits(&flags, 2)) {
            error = "flags";
            break;
        }
        received.flagsPresent = true;
        received.flags = flags;
        if (in.GetNumberOfUnreadBits() == 0) break;
        // Absent axes keep the sender's last offset.
        received.offset = mReceivedOffset;
        if (!DeserializeOptionalFloat3(in, received.offset) || !IsFinite(received.offset)) {
            error = "offset";
            break;
        }
        received.offsetPresent = true;
    } while (false);
    if (!error) return true;
    LogComponentDeserializeError(this, error);
    return false;
}

void FollowerComponent::Apply(const Received& received) {
    bool changed = false;
    if (received.leaderPresent && received.leaderGUID != mLeaderGUID) {
        SetLeaderGUID(received.leaderGUID);
        if (mLeaderGUID == 0) {
            // The sender's offset stays known: a later follow may send only some axes.
            mFollowFlags = 0;
            mSymbol = HashedString();
            mOffset = Vector3::Zero;
        }
        changed = true;
    }
    if (mLeaderGUID != 0) {
        if (received.symbolPresent && received.symbolHash != mSymbol.GetHash()) {
            mSymbol = HashedString::FromHash(received.symbolHash);
            changed = true;
        }
        if (received.flagsPresent && received.flags != mFollowFlags) {
            SetFollowFlags(received.flags);
            changed = true;
        }
        if (received.offsetPresent) {
            mReceivedOffset = received.offset;
            if (!(mReceivedOffset.x == mOffset.x && mReceivedOffset.y == mOffset.y && mReceivedOffset.z == mOffset.z)) {
                mOffset = mReceivedOffset;
                changed = true;
            }
        }
    }
    if (!changed) return;
    TakeTransform();
    mNeedsUpdate = 1;
    FollowStep();
}
