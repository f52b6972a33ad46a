#pragma once
// What the player list shows of one user: identity, name, admin flag and the user flags
// the scripts read (the engine itself uses 0x10: the user is still joining). Each setter stores
// only a changed value and marks its field dirty.
#include <cstdint>
#include <string>

#include "transport/netid.h"

namespace RakNet {
class BitStream;
}

class cPlayerListingData {
public:
    static constexpr uint32_t kDirtyUserFlags = 0x4;
    static constexpr uint32_t kDirtyName = 0x800;
    static constexpr uint32_t kDirtyNetID = 0x1000;
    static constexpr uint32_t kDirtyServerAdmin = 0x2000;
    static constexpr uint8_t kUserFlagJoining = 0x10;

    cPlayerListingData() = default;
    explicit cPlayerListingData(std::string userId) : mUserId(std::move(userId)) {}

    const std::string& GetUserId() const { return mUserId; }
    void SetUserId(const std::string& userId) { mUserId = userId; }
    const NetID& GetNetID() const { return mNetID; }
    void SetNetID(const NetID& netId) {
        if (netId == mNetID) return;
        mNetID.Assign(netId);
        mDirty |= kDirtyNetID;
    }
    const std::string& GetName() const { return mName; }
    void SetName(const std::string& name) {
        if (name == mName) return;
        mName = name;
        mDirty |= kDirtyName;
    }
    uint8_t GetUserFlags() const { return mUserFlags; }
    void SetUserFlags(uint8_t flags) {
        if (flags == mUserFlags) return;
        mUserFlags = flags;
        mDirty |= kDirtyUserFlags;
    }
    bool IsServerAdmin() const { return mServerAdmin; }
    void SetServerAdmin(bool admin) {
        if (admin == mServerAdmin) return;
        mServerAdmin = admin;
        mDirty |= kDirtyServerAdmin;
    }

    uint32_t GetDirty() const { return mDirty; }
    void ClearDirty() { mDirty = 0; }

    // The fields of the mask (all, or the changed ones) behind the mask itself. Reading takes
    // the values through the setters, so what changed is marked dirty; false on a read error,
    // with the fields read so far kept.
    static constexpr uint32_t kFieldMask = 0x3FFFF;
    void SerializeAll(RakNet::BitStream& out, bool full) const;
    bool DeserializeAll(RakNet::BitStream& in);

private:
    std::string mUserId;
    NetID mNetID;
    std::string mName;
    uint8_t mUserFlags = 0;
    bool mServerAdmin = false;
    uint32_t mDirty = 0;
};
