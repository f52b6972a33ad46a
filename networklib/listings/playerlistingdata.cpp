// The player listing's setters, its bit form and its script tables.
//
// Field order of the bit form, after the mask: performance (0..2), player age (0..9999), user
// flags (8), prefab (32), colour (32), the five skins (32 each), equipment (per slot 1 then 0 for
// unchanged or 1 and the item's 32 bits; a closing 0), event level (0 and 7 bits, or 1 and 16
// bits from 128 on), vanity items (count 0..2, then the hashes), lobby character (32), name,
// NetID, admin flag (1), skill selection (32).
#include "networklib/listings/playerlistingdata.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "networklib/messages/gamemessagefields.h"
#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

namespace {

// Divides the two widths of the event level: 127 still goes as 7 bits, 128 as a full 16-bit value.
// Serialize and Deserialize must use the same limit, or everything after the level is read from
// the wrong position.
constexpr uint16_t kShortEventLevelLimit = 128;

using gamemessage::NameText;

// Leaves one array table on the Lua stack. Lua arrays start at 1, so name i lands at index i + 1;
// lua_rawseti pops the string and leaves the table on top for the next round.
void PushNames(lua_State* L, const std::vector<const HashedString*>& names) {
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushstring(L, NameText(*names[i]));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// Only the hash travels, so the string is made from the hash alone. A failed read leaves the
// target as it was.
bool ReadHash(RakNet::BitStream& in, HashedString& out) {
    uint32_t hash = 0;
    if (!in.Read(hash)) return false;
    out = HashedString::FromHash(hash);
    return true;
}

}  // namespace

void cPlayerListingData::SetNetID(const NetID& netId) {
    // An equal value leaves the mask alone, so that repeated updates do not cause the field to be
    // sent again.
    if (netId == mNetID) return;
    mNetID.Assign(netId);
    mDirty |= kDirtyNetID;
}

void cPlayerListingData::SetName(const std::string& name) {
    if (name == mName) return;
    mName = name;
    mDirty |= kDirtyName;
}

// The clamp keeps the grade inside the range Serialize writes it with: -1 is stored as 0 and 5 as
// kMaxPerformance.
void cPlayerListingData::SetPerformance(int grade) {
    SetValue(mPerformance, static_cast<int8_t>(std::clamp(grade, 0, static_cast<int>(kMaxPerformance))),
             kDirtyPerformance);
}

void cPlayerListingData::SetPlayerAge(uint32_t age) {
    SetValue(mPlayerAge, static_cast<uint16_t>(std::min<uint32_t>(age, kMaxPlayerAge)), kDirtyPlayerAge);
}

// Slots count from 1, and 0 is ignored. Slot 3 on an empty list grows it to three entries and
// fills index 2. Both the slot and the equipment bit are marked, because the bit decides whether
// the list is sent at all and the slot's flag whether its item goes with it.
void cPlayerListingData::SetEquip(size_t slot, const HashedString& item) {
    if (slot == 0) return;
    if (mEquipment.size() < slot) mEquipment.resize(slot);
    EquipSlot& entry = mEquipment[slot - 1];
    if (entry.item.GetHash() == item.GetHash()) return;
    entry.item = item;
    entry.dirty = true;
    mDirty |= kDirtyEquipment;
}

// Empties the slots but keeps their number, since the flags that announce the removal live in the
// slots themselves.
void cPlayerListingData::ClearEquipment() {
    for (EquipSlot& entry : mEquipment) {
        if (entry.item.GetHash() == 0) continue;
        entry.item = HashedString();
        entry.dirty = true;
        mDirty |= kDirtyEquipment;
    }
}

// Marks the list even when it is the same; a caller that wants to avoid a resend has to compare
// first, as UpdateFrom does.
void cPlayerListingData::SetVanityItems(const std::vector<HashedString>& items) {
    mVanity = items;
    mDirty |= kDirtyVanity;
}

namespace {

bool SameHashes(const std::vector<HashedString>& a, const std::vector<HashedString>& b) {
    // Given both ends, std::equal is false for lists of different length. The order of the items
    // counts too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const HashedString& x, const HashedString& y) { return x.GetHash() == y.GetHash(); });
}

}  // namespace

// Takes the other listing's fields through the setters instead of assigning the object, so that
// the dirty mask records what has to be sent on. The user id is not taken over here.
void cPlayerListingData::UpdateFrom(const cPlayerListingData& other) {
    SetName(other.mName);
    SetNetID(other.mNetID);
    SetPrefab(other.mPrefab);
    SetLobbyCharacter(other.mLobbyCharacter);
    SetColour(other.mColour);
    SetUserFlags(other.mUserFlags);
    SetPerformance(other.mPerformance);
    SetPlayerAge(other.mPlayerAge);
    SetServerAdmin(other.mServerAdmin);
    SetBaseSkin(other.mSkins[0]);
    SetBodySkin(other.mSkins[1]);
    SetHandSkin(other.mSkins[2]);
    SetLegsSkin(other.mSkins[3]);
    SetFeetSkin(other.mSkins[4]);
    SetEventLevel(other.mEventLevel);
    SetSkillSelection(other.mSkillSelection);
    // An unchanged list is not marked: the ShardClient's records take every listing of the
    // cluster again at each change of its user table and would all be resent.
    if (!SameHashes(mVanity, other.mVanity)) SetVanityItems(other.mVanity);
    for (size_t i = 0; i < other.mEquipment.size(); ++i) SetEquip(i + 1, other.mEquipment[i].item);
    // Slots beyond the other's list are emptied, not cut off, so that their removal is marked and
    // sent: with five slots here and three there, slots 4 and 5 receive an empty item.
    for (size_t i = other.mEquipment.size(); i < mEquipment.size(); ++i) SetEquip(i + 1, HashedString());
}

void cPlayerListingData::CopyFromShardRecord(const cPlayerListingData& other) {
    // Assigned directly, without a dirty bit, because the user id is no part of the bit form.
    mUserId = other.mUserId;
    UpdateFrom(other);
}

void cPlayerListingData::ClearDirty() {
    // Slots are marked only together with the equipment bit, so without that bit there are no
    // flags to reset.
    if (mDirty & kDirtyEquipment)
        for (EquipSlot& entry : mEquipment) entry.dirty = false;
    mDirty = 0;
}

// Writes the mask and then the chosen fields in a fixed order that Deserialize must follow
// exactly, since the fields carry no tags. A full write takes every field of fieldMask, otherwise
// only the changed ones. The dirty state stays as it is, so one change can be written for several
// receivers before ClearDirty.
uint32_t cPlayerListingData::Serialize(RakNet::BitStream& out, bool full, uint32_t fieldMask) const {
    const uint32_t mask = full ? fieldMask : (fieldMask & mDirty);
    // The upper bound sets how many bits the mask takes, so the reader has to pass the same
    // fieldMask.
    out.WriteBitsFromIntegerRange<uint32_t>(mask, 0, fieldMask);
    if (mask == 0) return 0;
    if (mask & kDirtyPerformance)
        out.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(mPerformance), 0, kMaxPerformance);
    if (mask & kDirtyPlayerAge) out.WriteBitsFromIntegerRange<uint16_t>(mPlayerAge, 0, kMaxPlayerAge);
    if (mask & kDirtyUserFlags) out.Write(mUserFlags);
    if (mask & kDirtyPrefab) out.Write(mPrefab.GetHash());
    if (mask & kDirtyColour) out.Write(mColour);
    // The five skin bits must stay next to each other and in the order of mSkins, because the bit
    // for skin i is found by shifting the first one.
    for (int i = 0; i < 5; ++i)
        if (mask & (kDirtyBaseSkin << i)) out.Write(mSkins[i].GetHash());
    if (mask & kDirtyEquipment) {
        // A slot's number is its position, so unchanged slots must be written too. Three slots of
        // which only the second changed give 1 0, then 1 1 and the hash, then 1 0, and the closing
        // 0.
        for (const EquipSlot& entry : mEquipment) {
            out.Write(true);
            const bool send = full || entry.dirty;
            out.Write(send);
            if (send) out.Write(entry.item.GetHash());
        }
        out.Write(false);
    }
    if (mask & kDirtyEventLevel) {
        const bool wide = mEventLevel >= kShortEventLevelLimit;
        out.Write(wide);
        if (wide)
            out.Write(mEventLevel);
        else
            out.WriteBitsFromIntegerRange<uint16_t>(mEventLevel, 0, kShortEventLevelLimit - 1);
    }
    if (mask & kDirtyVanity) {
        size_t count = mVanity.size();
        // The reader refuses a count above this limit and gives up on the listing, so a longer
        // list is shortened here and its first items are kept.
        if (count > kMaxSentVanityItems) {
            PEER_LOG(
                LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "cPlayerListingData::Serialize Exceeded maximum serializable vanity size; truncating %llu to %hhu.",
                static_cast<unsigned long long>(count), kMaxSentVanityItems);
            count = kMaxSentVanityItems;
        }
        out.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(count), 0, kMaxSentVanityItems);
        for (size_t i = 0; i < count; ++i) out.Write(mVanity[i].GetHash());
    }
    if (mask & kDirtyLobbyCharacter) out.Write(mLobbyCharacter.GetHash());
    if (mask & kDirtyName) RakNet::RakString(mName).Serialize(out);
    if (mask & kDirtyNetID) mNetID.Serialize(out);
    if (mask & kDirtyServerAdmin) out.Write(mServerAdmin);
    if (mask & kDirtySkillSelection) out.Write(mSkillSelection);
    return mask;
}

uint32_t cPlayerListingData::SerializeForClient(RakNet::BitStream& out, bool full) const {
    // Serialize writes the mask even when it is 0. Going back to the start removes those bits, so
    // an unchanged listing takes no room and the returned 0 tells the caller that there is nothing
    // to read.
    const RakNet::BitSize_t start = out.GetWriteOffset();
    const uint32_t mask = Serialize(out, full, kClientFields);
    if (mask == 0) out.SetWriteOffset(start);
    return mask;
}

// Applies each field as soon as it is read, so a failure midway leaves the earlier fields changed,
// and the stream cannot be used for further fields after false. Most values go through the setters
// and are therefore marked as changed here as well.
bool cPlayerListingData::Deserialize(RakNet::BitStream& in, uint32_t fieldMask) {
    const auto fail = [](const char* field) {
        PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cPlayerListingData::Deserialize Failed to read %s", field);
        return false;
    };
    const auto failNetwork = [](const char* field) {
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "cPlayerListingData::Deserialize Failed to read %s", field);
        return false;
    };
    uint32_t mask = 0;
    if (!in.ReadBitsFromIntegerRange<uint32_t>(mask, 0, fieldMask)) return fail("channels");
    // The read is limited by bit count, not by the fields allowed. A fieldMask of 5 takes three
    // bits and could bring in bit 1, which is cleared here.
    mask &= fieldMask;
    if (mask & kDirtyPerformance) {
        uint8_t grade = 0;
        // The range 0 to 3 takes the same two bits as the 0 to 2 it was written with. A 3 can
        // therefore arrive, and SetPerformance lowers it.
        if (!in.ReadBitsFromIntegerRange<uint8_t>(grade, 0, 3)) return fail("performance");
        SetPerformance(grade);
    }
    if (mask & kDirtyPlayerAge) {
        uint16_t age = 0;
        // Both 9999 and 16383 need 14 bits, so the width matches the writer's. A received 12000 is
        // stored as 9999 by SetPlayerAge.
        if (!in.ReadBitsFromIntegerRange<uint16_t>(age, 0, 16383)) return fail("player age");
        SetPlayerAge(age);
    }
    if (mask & kDirtyUserFlags) {
        uint8_t flags = 0;
        if (!in.Read(flags)) return fail("user flags");
        SetUserFlags(flags);
    }
    HashedString name;
    if (mask & kDirtyPrefab) {
        if (!ReadHash(in, name)) return fail("prefab");
        SetPrefab(name);
    }
    if (mask & kDirtyColour) {
        uint32_t colour = 0;
        if (!in.Read(colour)) return fail("colour");
        SetColour(colour);
    }
    static const char* const kSkinFields[5] = {"player base skin", "player body skin", "player hand skin",
                                               "player legs skin", "player feet skin"};
    for (int i = 0; i < 5; ++i) {
        if (!(mask & (kDirtyBaseSkin << i))) continue;
        if (!ReadHash(in, name)) return fail(kSkinFields[i]);
        SetHashed(mSkins[i], name, kDirtyBaseSkin << i);
    }
    if (mask & kDirtyEquipment) {
        // Equipment arrives as it is: the receiver marks no slot.
        size_t slots = 0;
        for (;;) {
            bool more = false;
            if (!in.Read(more)) return failNetwork("player equipment");
            if (!more) break;
            bool changed = false;
            if (!in.Read(changed)) return failNetwork("player equipment");
            ++slots;
            if (mEquipment.size() < slots) mEquipment.resize(slots);
            // An unchanged slot carries no hash and keeps the item it already had, so a partial
            // update is right only on top of the sender's earlier state.
            if (!changed) continue;
            if (!ReadHash(in, name)) return failNetwork("player equipment");
            mEquipment[slots - 1].item = name;
        }
        // Cuts off slots the sender no longer has, so both lists end up equally long.
        mEquipment.resize(slots);
    }
    if (mask & kDirtyEventLevel) {
        bool wide = false;
        uint16_t level = 0;
        if (!in.Read(wide)) return fail("player event level");
        if (wide ? !in.Read(level) : !in.ReadBitsFromIntegerRange<uint16_t>(level, 0, kShortEventLevelLimit - 1))
            return fail("player event level");
        SetEventLevel(level);
    }
    if (mask & kDirtyVanity) {
        uint8_t count = 0;
        if (!in.ReadBitsFromIntegerRange<uint8_t>(count, 0, 3)) return fail("vanity items");
        // Two bits can hold a 3, so the count needs its own check before that many hashes are
        // read.
        if (count > kMaxSentVanityItems) {
            PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                     "cPlayerListingData::Deserialize Exceeded maximum deserializable vanity size; %hhu > %hhu.", count,
                     kMaxSentVanityItems);
            return false;
        }
        // Collected in a local list first, so that a hash that cannot be read leaves the current
        // vanity items untouched.
        std::vector<HashedString> items(count);
        for (HashedString& item : items)
            if (!ReadHash(in, item)) return failNetwork("vanity item");
        SetVanityItems(items);
    }
    if (mask & kDirtyLobbyCharacter) {
        if (!ReadHash(in, name)) return fail("lobby character");
        SetLobbyCharacter(name);
    }
    if (mask & kDirtyName) {
        RakNet::RakString text;
        if (!text.Deserialize(in)) return fail("name");
        SetName(text.Str());
    }
    if (mask & kDirtyNetID) {
        NetID netId;
        if (!netId.Deserialize(in)) return fail("net ID");
        SetNetID(netId);
    }
    if (mask & kDirtyServerAdmin) {
        bool admin = false;
        if (!in.Read(admin)) return fail("is server admin");
        SetServerAdmin(admin);
    }
    if (mask & kDirtySkillSelection) {
        uint32_t selection = 0;
        if (!in.Read(selection)) return fail("skill selection");
        SetSkillSelection(selection);
    }
    return true;
}

// Leaves one table with five fields on the stack. Each lua_setfield pops the value pushed before
// it, which brings the table back to the top for the next field.
void cPlayerListingData::PushToLua(lua_State* L) const {
    lua_createtable(L, 0, 5);
    mNetID.PushToLua(L);
    lua_setfield(L, -2, "netid");
    lua_pushstring(L, mName.c_str());
    lua_setfield(L, -2, "name");
    lua_pushstring(L, NameText(mPrefab));
    lua_setfield(L, -2, "prefab");
    lua_pushnumber(L, mEventLevel);
    lua_setfield(L, -2, "eventlevel");
    // The stored colour has red in its lowest byte, while the text has red first, so the outer
    // bytes trade places: 0x00332211 becomes "112233". The highest byte is left out, so six digits
    // and the terminator fit the buffer.
    const uint32_t rgb = (mColour & 0xFF) * 65536 + ((mColour >> 8) & 0xFF) * 256 + ((mColour >> 16) & 0xFF);
    char colour[8];
    std::snprintf(colour, sizeof(colour), "%X", rgb);
    lua_pushstring(L, colour);
    lua_setfield(L, -2, "colour");
}

void cPlayerListingData::PushEquipment(lua_State* L) const {
    // Collects pointers, not copies; they stay valid because the list does not change before
    // PushNames returns. Empty slots are included, so the Lua index equals the slot number that
    // SetEquip takes.
    std::vector<const HashedString*> names;
    for (const EquipSlot& entry : mEquipment) names.push_back(&entry.item);
    PushNames(L, names);
}

void cPlayerListingData::PushVanityItems(lua_State* L) const {
    std::vector<const HashedString*> names;
    for (const HashedString& item : mVanity) names.push_back(&item);
    PushNames(L, names);
}

void cPlayerListingData::PushSkillSelection(lua_State* L) const {
    // The selection is a single number, wrapped in an array so that scripts read it at index 1.
    lua_createtable(L, 1, 0);
    lua_pushnumber(L, mSkillSelection);
    lua_rawseti(L, -2, 1);
}
