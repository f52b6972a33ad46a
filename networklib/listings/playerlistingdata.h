#pragma once
// What the player list shows of one user: identity, name, character, colour, skins, equipment
// and a few status values. Each setter stores only a changed value and marks its field dirty,
// so a write of the dirty fields carries exactly what changed; a reader takes values through the
// same rule, so its dirty bits name what arrived changed. The user flags belong to the scripts
// (the engine itself uses 0x10: the user is still joining).
//
// Bit form: the field mask as a ranged integer over 0..mask, then each field of the mask in a
// fixed order (see the .cpp). The client object sends every field but name, NetID and admin flag
// (kClientFields; those travel in its construction); the shard link sends all (kAllFields).
#include <cstdint>
#include <string>
#include <vector>

#include "transport/netid.h"
#include "util/hashedstring.h"

namespace RakNet {
class BitStream;
}
struct lua_State;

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
    static constexpr uint32_t kDirtyEquipment = 0x400;
    static constexpr uint32_t kDirtyName = 0x800;
    static constexpr uint32_t kDirtyNetID = 0x1000;
    static constexpr uint32_t kDirtyServerAdmin = 0x2000;
    static constexpr uint32_t kDirtyLobbyCharacter = 0x4000;
    static constexpr uint32_t kDirtyVanity = 0x8000;
    static constexpr uint32_t kDirtyEventLevel = 0x10000;
    static constexpr uint32_t kDirtySkillSelection = 0x20000;
    static constexpr uint32_t kAllFields = 0x3FFFF;
    static constexpr uint32_t kClientFields = 0x3C7FF;
    // Kept for the shard link's callers.
    static constexpr uint32_t kFieldMask = kAllFields;
    static constexpr uint8_t kUserFlagJoining = 0x10;
    static constexpr uint32_t kUnassignedColour = 0;
    static constexpr uint8_t kMaxPerformance = 2;
    static constexpr uint16_t kMaxPlayerAge = 9999;
    static constexpr uint8_t kMaxSentVanityItems = 2;

    struct EquipSlot {
        HashedString item;
        bool dirty = false;
    };

    cPlayerListingData() = default;
    explicit cPlayerListingData(std::string userId) : mUserId(std::move(userId)) {}

    const std::string& GetUserId() const { return mUserId; }
    void SetUserId(const std::string& userId) { mUserId = userId; }
    const NetID& GetNetID() const { return mNetID; }
    void SetNetID(const NetID& netId);
    const std::string& GetName() const { return mName; }
    void SetName(const std::string& name);
    const HashedString& GetPrefab() const { return mPrefab; }
    void SetPrefab(const HashedString& prefab) { SetHashed(mPrefab, prefab, kDirtyPrefab); }
    const HashedString& GetLobbyCharacter() const { return mLobbyCharacter; }
    void SetLobbyCharacter(const HashedString& name) { SetHashed(mLobbyCharacter, name, kDirtyLobbyCharacter); }
    // Colour bytes in memory order R, G, B, A.
    uint32_t GetColour() const { return mColour; }
    void SetColour(uint32_t colour) { SetValue(mColour, colour, kDirtyColour); }
    uint8_t GetUserFlags() const { return mUserFlags; }
    void SetUserFlags(uint8_t flags) { SetValue(mUserFlags, flags, kDirtyUserFlags); }
    int8_t GetPerformance() const { return mPerformance; }
    void SetPerformance(int grade);
    uint16_t GetPlayerAge() const { return mPlayerAge; }
    void SetPlayerAge(uint32_t age);
    bool IsServerAdmin() const { return mServerAdmin; }
    void SetServerAdmin(bool admin) { SetValue(mServerAdmin, admin, kDirtyServerAdmin); }
    // The skins by index: base, body, hand, legs, feet.
    static constexpr int kSkinCount = 5;
    const HashedString& GetSkin(int index) const { return mSkins[index]; }
    void SetSkin(int index, const HashedString& skin) { SetHashed(mSkins[index], skin, kDirtyBaseSkin << index); }
    const HashedString& GetBaseSkin() const { return mSkins[0]; }
    const HashedString& GetBodySkin() const { return mSkins[1]; }
    const HashedString& GetHandSkin() const { return mSkins[2]; }
    const HashedString& GetLegsSkin() const { return mSkins[3]; }
    const HashedString& GetFeetSkin() const { return mSkins[4]; }
    void SetBaseSkin(const HashedString& skin) { SetHashed(mSkins[0], skin, kDirtyBaseSkin); }
    void SetBodySkin(const HashedString& skin) { SetHashed(mSkins[1], skin, kDirtyBodySkin); }
    void SetHandSkin(const HashedString& skin) { SetHashed(mSkins[2], skin, kDirtyHandSkin); }
    void SetLegsSkin(const HashedString& skin) { SetHashed(mSkins[3], skin, kDirtyLegsSkin); }
    void SetFeetSkin(const HashedString& skin) { SetHashed(mSkins[4], skin, kDirtyFeetSkin); }
    // Slots count from 1; slot 0 does nothing. The list grows with empty slots as needed.
    void SetEquip(size_t slot, const HashedString& item);
    // Empties every slot that holds an item; the list keeps its length.
    void ClearEquipment();
    const std::vector<EquipSlot>& GetEquipment() const { return mEquipment; }
    // Replaces the list and marks it changed, equal or not.
    void SetVanityItems(const std::vector<HashedString>& items);
    const std::vector<HashedString>& GetVanityItems() const { return mVanity; }
    uint16_t GetEventLevel() const { return mEventLevel; }
    void SetEventLevel(uint16_t level) { SetValue(mEventLevel, level, kDirtyEventLevel); }
    uint32_t GetSkillSelection() const { return mSkillSelection; }
    void SetSkillSelection(uint32_t selection) { SetValue(mSkillSelection, selection, kDirtySkillSelection); }

    // Every field but the user id, through the setters (vanity items always marked).
    void UpdateFrom(const cPlayerListingData& other);
    // The user id as well.
    void CopyFromShardRecord(const cPlayerListingData& other);

    uint32_t GetDirty() const { return mDirty; }
    bool IsDirty() const { return (mDirty & kClientFields) != 0; }
    void MarkAllDirty() { mDirty |= kClientFields; }
    void ClearDirty();

    // Writes the fields of the mask (all when full, else the dirty ones) and returns the mask
    // written. The dirty bits stay.
    uint32_t Serialize(RakNet::BitStream& out, bool full, uint32_t fieldMask) const;
    uint32_t SerializeAll(RakNet::BitStream& out, bool full) const { return Serialize(out, full, kAllFields); }
    // Nothing at all (the stream cut back) when no field was written.
    uint32_t SerializeForClient(RakNet::BitStream& out, bool full) const;
    // False at the first field that cannot be read, with the fields read so far kept.
    bool Deserialize(RakNet::BitStream& in, uint32_t fieldMask);
    bool DeserializeAll(RakNet::BitStream& in) { return Deserialize(in, kAllFields); }

    // Script tables: {netid, name, prefab, eventlevel, colour}, the item names, {skill}.
    void PushToLua(lua_State* L) const;
    void PushEquipment(lua_State* L) const;
    void PushVanityItems(lua_State* L) const;
    void PushSkillSelection(lua_State* L) const;

private:
    template <class T>
    void SetValue(T& field, T value, uint32_t bit) {
        if (field == value) return;
        field = value;
        mDirty |= bit;
    }
    void SetHashed(HashedString& field, const HashedString& value, uint32_t bit) {
        if (field.GetHash() == value.GetHash()) return;
        field = value;
        mDirty |= bit;
    }

    std::string mUserId;
    NetID mNetID;
    std::string mName;
    HashedString mPrefab;
    HashedString mLobbyCharacter;
    uint32_t mColour = kUnassignedColour;
    uint8_t mUserFlags = 0;
    int8_t mPerformance = 0;
    uint16_t mPlayerAge = 0;
    bool mServerAdmin = false;
    HashedString mSkins[kSkinCount];
    std::vector<EquipSlot> mEquipment;
    std::vector<HashedString> mVanity;
    uint16_t mEventLevel = 0;
    uint32_t mSkillSelection = 0;
    uint32_t mDirty = 0;
};
