// The announcements a host makes to every player of its world and of the cluster: joins,
// departures (left, kicked, banned), deaths, resurrections, the scripts' own announcements, and
// the skin a player found in an opened item. Each reaches the scripts and the chat log of every
// receiver.
#include <lua.hpp>

#include <string>

#include "networklib/messages/gamemessagefields.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

using Channel = cNetworkMessageChannel;
using gamemessage::ReadColour;
using gamemessage::ReadText;
using gamemessage::WriteColour;
using gamemessage::WriteText;

#define ANNOUNCE_ERROR(...) PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, __VA_ARGS__)

// A text and a colour, the form of most announcements.
bool ReadTextAndColour(RakNet::BitStream& in, std::string& text, PackedColour& colour) {
    // The caller's colour gets a defined value first, because a failed text read stops the &&
    // before ReadColour runs.
    colour = PackedColour::FromUInt32(0xFF000000u);
    return ReadText(in, text) && ReadColour(in, colour);
}

}  // namespace

// Puts one announcement out in up to two steps: a broadcast to this world's clients, then a
// forward to the other worlds. The excluded player is left out of the broadcast only; the forward
// carries no exclusion. An unassigned GUID means that nobody is skipped.
void cNetworkManager::SignalAnnouncement(int slot, RakNet::BitStream& out, const RakNet::RakNetGUID& excluded,
                                         bool forward) {
    if (excluded.IsAssigned())
        mMessageChannel.BroadcastExcept(slot, out, excluded);
    else
        mMessageChannel.Broadcast(slot, out);
    if (!forward) return;
    // The same stream is sent a second time, so it is rewound to let the forward start at the
    // first bit, whatever the broadcast has read of it.
    out.ResetReadPointer();
    mMessageChannel.ForwardToShards(slot, out);
}

// --- Join, leave, death, resurrect ---------------------------------------------------------------

void cNetworkManager::SendJoinAnnouncement(const std::string& name, uint32_t colour, const RakNet::RakNetGUID& client) {
    RakNet::BitStream out;
    WriteText(out, name);
    WriteColour(out, colour);
    // The joining client is the excluded one, so its own arrival is announced to the others and
    // not to itself.
    SignalAnnouncement(Channel::SLOT_JOIN_ANNOUNCEMENT, out, client, true);
}

void cNetworkManager::SendLeaveAnnouncement(const std::string& name, uint32_t colour, int kind,
                                            const RakNet::RakNetGUID& excluded) {
    RakNet::BitStream out;
    WriteText(out, name);
    WriteColour(out, colour);
    // The flag is written only for a kick (false) or a ban (true). A plain departure ends after
    // the colour, and HandleColouredAnnouncement tells it apart by the lack of further bits, so
    // nothing else may be appended to this message.
    if (kind == kLeaveKicked || kind == kLeaveBanned) out.Write(kind == kLeaveBanned);
    SignalAnnouncement(Channel::SLOT_LEAVE_ANNOUNCEMENT, out, excluded, true);
}

void cNetworkManager::SendDeathAnnouncement(const std::string& text, uint32_t colour) {
    RakNet::BitStream out;
    WriteText(out, text);
    WriteColour(out, colour);
    // Nobody is excluded here, so the player whom the text is about receives it too.
    SignalAnnouncement(Channel::SLOT_DEATH_ANNOUNCEMENT, out, RakNet::UNASSIGNED_RAKNET_GUID, true);
}

void cNetworkManager::SendResurrectAnnouncement(const std::string& text, uint32_t colour) {
    RakNet::BitStream out;
    WriteText(out, text);
    WriteColour(out, colour);
    SignalAnnouncement(Channel::SLOT_RESURRECT_ANNOUNCEMENT, out, RakNet::UNASSIGNED_RAKNET_GUID, true);
}

// Serves the join, leave, death and resurrect slots, which share the text and colour layout. The
// slot picks one word, and that word builds both the script function's name and the log line. A
// message that fails to decode is dropped before either.
void cNetworkManager::HandleColouredAnnouncement(int slot, RakNet::BitStream& in) {
    std::string text;
    PackedColour colour;
    if (!ReadTextAndColour(in, text, colour)) return;
    const char* kind = slot == Channel::SLOT_JOIN_ANNOUNCEMENT    ? "Join"
                       : slot == Channel::SLOT_DEATH_ANNOUNCEMENT ? "Death"
                                                                  : "Resurrect";
    // A departure has fallen through to "Resurrect" above and gets its real word here. With no
    // bits left it is "Leave"; a true flag gives "Ban" and so calls Networking_BanAnnouncement; a
    // false one gives "Kick".
    if (slot == Channel::SLOT_LEAVE_ANNOUNCEMENT) {
        bool banned = false;
        kind = in.GetNumberOfUnreadBits() == 0 ? "Leave" : in.Read(banned) && banned ? "Ban" : "Kick";
    }
    const std::string function = std::string("Networking_") + kind + "Announcement";
    if (mSimulation) mSimulation->CallLuaStringFunction(function.c_str(), text.c_str(), &colour);
    ChatLogLine("[%s Announcement] %s", kind, text.c_str());
}

// --- The scripts' announcements ------------------------------------------------------------------

void cNetworkManager::SendAnnouncement(const std::string& text, const uint32_t* colour,
                                       const RakNet::RakNetGUID& excluded, const std::string& category,
                                       bool localOnly) {
    RakNet::BitStream out;
    WriteText(out, text);
    WriteText(out, category);
    // The colour is optional and has no flag of its own, so it must stay the last field: the
    // receiver learns that it is absent when reading it fails.
    if (colour) WriteColour(out, *colour);
    SignalAnnouncement(Channel::SLOT_ANNOUNCEMENT, out, excluded, !localOnly);
}

void cNetworkManager::HandleAnnouncement(RakNet::BitStream& in, const RakNet::Packet&) {
    std::string text;
    std::string category;
    if (!ReadText(in, text) || !ReadText(in, category)) return;
    PackedColour colour;
    // A failed read is no error here. It means the sender gave no colour, and the scripts then get
    // a null pointer in its place.
    const bool coloured = ReadColour(in, colour);
    // The scripts must be called before the category is changed below, since they get it as it was
    // sent: "death", not "Death ".
    if (mSimulation) mSimulation->NetworkingAnnouncement(text.c_str(), coloured ? &colour : nullptr, category.c_str());
    // The log names the category as a word of its own: "death" reads "[Death Announcement]".
    if (!category.empty() && category[0] >= 'a' && category[0] <= 'z') {
        category[0] = static_cast<char>(category[0] - 'a' + 'A');
        category += ' ';
    }
    ChatLogLine("[%sAnnouncement] %s", category.c_str(), text.c_str());
}

// --- Opened items and skins ----------------------------------------------------------------------

void cNetworkManager::SendItemOpened(uint64_t itemId) {
    RakNet::BitStream payload;
    // Only the id travels. The host finds the item's type itself through OpenGift.
    payload.Write(itemId);
    mMessageChannel.SendToServer(Channel::SLOT_ITEM_OPENED, payload);
}

// Turns a client's notice of an opened item into a skin announcement. The sender must be a known
// client with a player entity, and OpenGift must succeed for its user id; otherwise nothing is
// announced.
void cNetworkManager::HandleItemOpened(RakNet::BitStream& in, const RakNet::Packet& packet) {
    const cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    if (!client || !client->GetPlayerEntity()) {
        ANNOUNCE_ERROR("Error decoding item opened notification sender");
        return;
    }
    uint64_t itemId = 0;
    if (!in.Read(itemId)) {
        ANNOUNCE_ERROR("Error decoding item opened notification item ID");
        return;
    }
    ItemDropManager* drops = ItemDropManager::Get();
    HashedString itemType;
    // OpenGift fills in itemType, which is used only after it has succeeded.
    if (!drops || !drops->OpenGift(client->GetUserId(), itemId, itemType)) {
        PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Error processing item opened notification");
        return;
    }
    // The listing's name is the fallback, kept when the script function can't be pushed, the call
    // fails or the result isn't a string.
    std::string displayName = client->GetListing().GetName();
    if (mSimulation && PushScriptFunction("GetEntityDisplayName")) {
        lua_State* L = mSimulation->GetLuaState();
        lua_pushnumber(L, client->GetPlayerEntity()->GetGUID());
        if (mSimulation->CallLua(1, 1)) {
            // The text is copied into displayName before the pop, because Lua guarantees the
            // pointer only while the value is on the stack. The pop comes after the type test, so
            // a result of another type is removed as well.
            if (lua_type(L, -1) == LUA_TSTRING) displayName = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    SendSkinAnnouncement(displayName, client->GetListing().GetColour(), itemType, client->GetOwner());
}

void cNetworkManager::SendSkinAnnouncement(const std::string& displayName, uint32_t colour,
                                           const HashedString& itemType, const RakNet::RakNetGUID& excluded) {
    RakNet::BitStream out;
    WriteText(out, displayName);
    WriteColour(out, colour);
    // The item goes out as a hash, so a receiver has to know the name behind it to show the
    // announcement.
    out.Write(itemType.GetHash());
    SignalAnnouncement(Channel::SLOT_SKIN_ANNOUNCEMENT, out, excluded, true);
}

void cNetworkManager::HandleSkinAnnouncement(RakNet::BitStream& in, const RakNet::Packet&) {
    std::string displayName;
    PackedColour colour;
    uint32_t itemHash = 0;
    const char* error = nullptr;
    const char* itemName = "";
    // The chain reads the fields in the order they were written and stops at the first failure.
    // Its last test also assigns itemName: an empty name means that the hash is unknown here, and
    // the announcement is then logged as an error and reaches neither the scripts nor the chat
    // log.
    if (!ReadText(in, displayName))
        error = "Error decoding skin announcement user name";
    else if (!ReadColour(in, colour))
        error = "Error decoding skin announcement user colour";
    else if (!in.Read(itemHash))
        error = "Error decoding skin announcement item type";
    else if (!*(itemName = gamemessage::NameText(HashedString::FromHash(itemHash))))
        error = "Error decoding skin announcement unknown item type";
    if (error) {
        ANNOUNCE_ERROR("%s", error);
        return;
    }
    if (mSimulation) mSimulation->NetworkingSkinAnnouncement(displayName.c_str(), colour, itemName);
    ChatLogLine("[Skin Announcement] %s %s", displayName.c_str(), itemName);
}
