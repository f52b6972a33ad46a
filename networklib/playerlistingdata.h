#pragma once
// What the player list shows of one user: identity, name, admin flag, character, colour, skins,
// items and the status values the scripts read (of the user flags the engine itself uses 0x10: the
// user is still joining). Each setter stores only a changed value and marks its field dirty.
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
    static constexpr uint32_t kDirtyPerformance = 0x1;
    static constexpr uint32_t kDirtyPlayerAge = 0x2;
    static constexpr uint32_t kDirtyUserFlags = 0x4;
    static constexpr uint32_t kDirtyPrefab = 0x8;
    static constexpr uint32_t kDirtyColour = 0x10;
    static constexpr uint32_t kDirtyBaseSkin = 0x20;
    static constexpr uint32_t kDirtyBodySkin = 0x40;
    static constexpr uint32_t kDirtyHandSkin = 0x80;
    static constexpr uint32_t kDirtyLegsSkin = 0x100;
    static constexpr uint32_t kDirtyFeetSkin = 0x200;
    static constexpr uint32_t kDirtyEquip = 0x400;
    static constexpr uint32_t kDirtyLobbyCharacter = 0x4000;
    static constexpr uint32_t kDirtyVanity = 0x8000;
    static constexpr uint32_t kDirtyEventLevel = 0x10000;
    static constexpr uint32_t kDirtySkillSelection = 0x20000;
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

    // The character, its colour (bytes R, G, B, A in memory order) and the player's status values.
    const HashedString& GetPrefab() const { return mPrefab; }
    void SetPrefab(const HashedString& prefab) { Change(mPrefab, prefab, kDirtyPrefab); }
    const HashedString& GetLobbyCharacter() const { return mLobbyCharacter; }
    void SetLobbyCharacter(const HashedString& character) { Change(mLobbyCharacter, character, kDirtyLobbyCharacter); }
    uint32_t GetColour() const { return mColour; }
    void SetColour(uint32_t colour) { Change(mColour, colour, kDirtyColour); }
    int8_t GetPerformance() const { return mPerformance; }
    void SetPerformance(int8_t grade) { Change(mPerformance, std::clamp<int8_t>(grade, 0, 2), kDirtyPerformance); }
    uint16_t GetPlayerAge() const { return mPlayerAge; }
    void SetPlayerAge(uint16_t age) { Change(mPlayerAge, std::min<uint16_t>(age, 9999), kDirtyPlayerAge); }
    uint16_t GetEventLevel() const { return mEventLevel; }
    void SetEventLevel(uint16_t level) { Change(mEventLevel, level, kDirtyEventLevel); }
    uint32_t GetSkillSelection() const { return mSkillSelection; }
    void SetSkillSelection(uint32_t selection) { Change(mSkillSelection, selection, kDirtySkillSelection); }
    // The skins: base, body, hand, legs, feet.
    static constexpr int kSkinCount = 5;
    const HashedString& GetSkin(int index) const { return mSkins[index]; }
    void SetSkin(int index, const HashedString& skin) { Change(mSkins[index], skin, kDirtyBaseSkin << index); }
    // Equipment slots are numbered from 1; slot 0 is nothing.
    const std::vector<HashedString>& GetEquipment() const { return mEquipment; }
    void SetEquip(size_t slot, const HashedString& item) {
        if (slot == 0) return;
        if (mEquipment.size() < slot) mEquipment.resize(slot);
        Change(mEquipment[slot - 1], item, kDirtyEquip);
    }
    const std::vector<HashedString>& GetVanityItems() const { return mVanityItems; }
    void SetVanityItems(const std::vector<HashedString>& items) {
        mVanityItems = items;
        mDirty |= kDirtyVanity;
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
    template <class T>
    void Change(T& field, const T& value, uint32_t dirtyBit) {
        if (field == value) return;
        field = value;
        mDirty |= dirtyBit;
    }

    std::string mUserId;
    NetID mNetID;
    std::string mName;
    uint8_t mUserFlags = 0;
    bool mServerAdmin = false;
    HashedString mPrefab;
    HashedString mLobbyCharacter;
    uint32_t mColour = 0;
    int8_t mPerformance = 0;
    uint16_t mPlayerAge = 0;
    HashedString mSkins[kSkinCount];
    std::vector<HashedString> mEquipment;
    std::vector<HashedString> mVanityItems;
    uint16_t mEventLevel = 0;
    uint32_t mSkillSelection = 0;
    uint32_t mDirty = 0;
};
