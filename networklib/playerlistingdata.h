#pragma once
// What the player list shows of one user: identity, name, admin flag, the user flags the scripts
// read (the engine itself uses 0x10: the user is still joining), age, colour, skins, equipment
// and skill selection. Each setter stores
// only a changed value and marks its field dirty.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/netid.h"
#include "util/hashedstring.h"

namespace RakNet {
class BitStream;
}

class cPlayerListingData {
public:
    static constexpr uint32_t kDirtyPlayerAge = 0x2;
    static constexpr uint32_t kDirtyUserFlags = 0x4;
    static constexpr uint32_t kDirtyColour = 0x10;
    static constexpr uint32_t kDirtyBaseSkin = 0x20;  // then body, hand, legs and feet: 0x40 .. 0x200
    static constexpr uint32_t kDirtyEquipment = 0x400;
    static constexpr uint32_t kDirtySkillSelection = 0x20000;
    static constexpr uint32_t kDirtyName = 0x800;
    static constexpr uint32_t kDirtyNetID = 0x1000;
    static constexpr uint32_t kDirtyServerAdmin = 0x2000;
    static constexpr uint8_t kUserFlagJoining = 0x10;
    static constexpr uint16_t kMaxPlayerAge = 9999;
    enum Skin : int { kBaseSkin, kBodySkin, kHandSkin, kLegsSkin, kFeetSkin, kSkinCount };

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

    uint16_t GetPlayerAge() const { return mPlayerAge; }
    // Ages above kMaxPlayerAge are kMaxPlayerAge.
    void SetPlayerAge(uint16_t age) {
        age = std::min(age, kMaxPlayerAge);
        if (age == mPlayerAge) return;
        mPlayerAge = age;
        mDirty |= kDirtyPlayerAge;
    }
    // The bytes R, G, B, A in memory order; 0 until a colour is given.
    uint32_t GetColour() const { return mColour; }
    void SetColour(uint32_t colour) {
        if (colour == mColour) return;
        mColour = colour;
        mDirty |= kDirtyColour;
    }
    const HashedString& GetSkin(Skin skin) const { return mSkins[skin]; }
    void SetSkin(Skin skin, const HashedString& name) {
        if (name == mSkins[skin]) return;
        mSkins[skin] = name;
        mDirty |= kDirtyBaseSkin << skin;
    }
    void SetBaseSkin(const HashedString& name) { SetSkin(kBaseSkin, name); }
    void SetBodySkin(const HashedString& name) { SetSkin(kBodySkin, name); }
    void SetHandSkin(const HashedString& name) { SetSkin(kHandSkin, name); }
    void SetLegsSkin(const HashedString& name) { SetSkin(kLegsSkin, name); }
    void SetFeetSkin(const HashedString& name) { SetSkin(kFeetSkin, name); }
    // Slots count from 1; slot 0 is ignored. The list grows with empty slots to reach the slot.
    void SetEquip(uint8_t slot, const HashedString& name) {
        if (slot == 0) return;
        if (mEquipment.size() < slot) mEquipment.resize(slot);
        EquipSlot& entry = mEquipment[slot - 1];
        if (entry.item == name) return;
        entry.item = name;
        entry.dirty = true;
        mDirty |= kDirtyEquipment;
    }
    // The item in the slot (from 1); none beyond the list.
    HashedString GetEquip(uint8_t slot) const {
        return slot > 0 && slot <= mEquipment.size() ? mEquipment[slot - 1].item : HashedString();
    }
    uint32_t GetSkillSelection() const { return mSkillSelection; }
    void SetSkillSelection(uint32_t selection) {
        if (selection == mSkillSelection) return;
        mSkillSelection = selection;
        mDirty |= kDirtySkillSelection;
    }

    uint32_t GetDirty() const { return mDirty; }
    void ClearDirty() {
        for (EquipSlot& slot : mEquipment) slot.dirty = false;
        mDirty = 0;
    }

    // The fields of the mask (all, or the changed ones) behind the mask itself. Reading takes
    // the values through the setters, so what changed is marked dirty; false on a read error,
    // with the fields read so far kept.
    static constexpr uint32_t kFieldMask = 0x3FFFF;
    void SerializeAll(RakNet::BitStream& out, bool full) const;
    bool DeserializeAll(RakNet::BitStream& in);

private:
    struct EquipSlot {
        HashedString item;
        bool dirty = false;
    };

    std::string mUserId;
    NetID mNetID;
    std::string mName;
    uint8_t mUserFlags = 0;
    bool mServerAdmin = false;
    uint16_t mPlayerAge = 0;
    uint32_t mColour = 0;
    HashedString mSkins[kSkinCount];
    std::vector<EquipSlot> mEquipment;
    uint32_t mSkillSelection = 0;
    uint32_t mDirty = 0;
};
