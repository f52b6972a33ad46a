// The player listing's bit form: an 18-bit field mask, then each field of the mask in the order
// of its bit.
#include "networklib/playerlistingdata.h"

#include "transport/bitstream.h"
#include "transport/rakstring.h"

namespace {
constexpr uint32_t kKnownFields = cPlayerListingData::kDirtyUserFlags | cPlayerListingData::kDirtyName |
                                  cPlayerListingData::kDirtyNetID | cPlayerListingData::kDirtyServerAdmin;
}  // namespace

// Writes the mask in 18 bits and then the values in ascending bit order, the order in which
// DeserializeAll reads them. The dirty bits stay set; the caller clears them with ClearDirty.
void cPlayerListingData::SerializeAll(RakNet::BitStream& out, bool full) const {
    // Changes outside the four known fields are dropped: a dirty mask of 0x806 (age, user flags,
    // name) goes out as 0x804, and a full write sends 0x3804.
    const uint32_t mask = (full ? kKnownFields : mDirty) & kKnownFields;
    out.WriteBitsFromIntegerRange<uint32_t>(mask, 0, kFieldMask);
    if (mask & kDirtyUserFlags) out.Write(mUserFlags);
    if (mask & kDirtyName) RakNet::RakString(mName).Serialize(out);
    if (mask & kDirtyNetID) mNetID.Serialize(out);
    if (mask & kDirtyServerAdmin) out.Write(mServerAdmin);
}

bool cPlayerListingData::DeserializeAll(RakNet::BitStream& in) {
    uint32_t mask = 0;
    // An unknown bit is refused before any field is read, because the length of its value is not
    // known and later fields would be read from the wrong position.
    if (!in.ReadBitsFromIntegerRange<uint32_t>(mask, 0, kFieldMask) || (mask & ~kKnownFields) != 0) return false;
    if (mask & kDirtyUserFlags) {
        uint8_t flags = 0;
        if (!in.Read(flags)) return false;
        SetUserFlags(flags);
    }
    if (mask & kDirtyName) {
        RakNet::RakString name;
        if (!name.Deserialize(in)) return false;
        SetName(name.Str());
    }
    if (mask & kDirtyNetID) {
        NetID netId;
        if (!netId.Deserialize(in)) return false;
        SetNetID(netId);
    }
    if (mask & kDirtyServerAdmin) {
        bool admin = false;
        if (!in.Read(admin)) return false;
        SetServerAdmin(admin);
    }
    return true;
}
