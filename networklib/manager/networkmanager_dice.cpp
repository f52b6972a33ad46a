// Dice rolls: a player asks its host, the host of a single world or the master of a cluster
// rolls (a secondary passes the request to its master) and every world announces the result.
// Sides and rolls travel as integer-range fields: sides in 7 bits below 128, else 15; each roll in
// the bits the sides need.
#include <lua.hpp>

#include <string>
#include <vector>

#include "networklib/messages/gamemessagefields.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "util/pcg32.h"

namespace {

using Channel = cNetworkMessageChannel;
using gamemessage::ReadText;
using gamemessage::WriteText;

constexpr uint16_t kNarrowSidesMax = 127;
constexpr uint16_t kWideSidesMax = 32767;

struct DiceRequest {
    uint16_t sides = 0;
    uint8_t count = 1;
};

void WriteSides(RakNet::BitStream& out, uint16_t sides) {
    const bool wide = sides > kNarrowSidesMax;
    out.Write(wide);
    out.WriteBitsFromIntegerRange<uint16_t>(sides, 0, wide ? kWideSidesMax : kNarrowSidesMax);
}

bool ReadSides(RakNet::BitStream& in, uint16_t& sides) {
    bool wide = false;
    return in.Read(wide) && in.ReadBitsFromIntegerRange<uint16_t>(sides, 0, wide ? kWideSidesMax : kNarrowSidesMax);
}

bool ValidRequest(const DiceRequest& request) {
    return request.sides >= 1 && request.sides <= cNetworkManager::kMaxDiceSides && request.count >= 1 &&
           request.count <= cNetworkManager::kMaxDiceCount;
}

// Range bit, sides, count and user id: the request a secondary passes to its master and the
// head of every result.
void WriteNamedRequest(RakNet::BitStream& out, const DiceRequest& request, const std::string& userId) {
    WriteSides(out, request.sides);
    out.Write(request.count);
    WriteText(out, userId);
}

}  // namespace

void cNetworkManager::SendDiceRoll(uint16_t sides, uint8_t count) {
    const DiceRequest request{sides, count};
    if (!ValidRequest(request)) return;
    RakNet::BitStream out;
    WriteSides(out, sides);
    if (count > 1) out.Write(count);
    mMessageChannel.SendToServer(Channel::SLOT_DICE_ROLL, out);
}

void cNetworkManager::HandleDiceRoll(RakNet::BitStream& in, const RakNet::Packet& packet) {
    const RakNet::BitSize_t start = in.GetReadOffset();
    DiceRequest request;
    if (!ReadSides(in, request.sides)) return;
    if (in.GetNumberOfUnreadBits() > 0 && !in.Read(request.count)) return;
    if (!ValidRequest(request)) return;
    const int32_t role = mShardManager.GetRole();

    std::string userId;
    const cPlayerListingData* roller = nullptr;
    if (in.GetNumberOfUnreadBits() == 0) {
        // A player's request.
        if (!mIsServer) return;
        cNetworkClientObject2* sender = GetClientObjectByGUID(packet.guid);
        if (!sender || !sender->GetPlayerEntity()) return;
        sender->ResetIdleTimer();
        if (role == cShardManager::kSecondary) {
            RakNet::BitStream toMaster;
            WriteNamedRequest(toMaster, request, sender->GetUserId());
            mShardManager.SendGamePacketToMaster(Channel::SLOT_DICE_ROLL, toMaster);
            return;
        }
        userId = sender->GetUserId();
        roller = &sender->GetListing();
    } else {
        if (!ReadText(in, userId) || userId.empty()) return;
        // The named forms come from a host: a host takes them only as its own or another world's.
        if (mIsServer && !packet.wasGeneratedLocally) return;
    }

    std::vector<uint16_t> rolls;
    if (in.GetNumberOfUnreadBits() == 0) {
        // The deciding host rolls.
        if (!mIsServer || role == cShardManager::kSecondary) return;
        if (!PushScriptFunction("Shard_OnDiceRollRequest")) return;
        lua_State* L = mSimulation->GetLuaState();
        lua_pushstring(L, userId.c_str());
        if (!mSimulation->CallLua(1, 1)) return;
        const bool allowed = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (!allowed) return;
        RakNet::BitStream result;
        WriteNamedRequest(result, request, userId);
        for (uint8_t i = 0; i < request.count; ++i) {
            const uint16_t roll = request.sides < 2 ? 1 : static_cast<uint16_t>(pcg32_boundedrand(request.sides) + 1);
            rolls.push_back(roll);
            result.WriteBitsFromIntegerRange<uint16_t>(roll, 0, request.sides);
        }
        mMessageChannel.BroadcastToOthers(Channel::SLOT_DICE_ROLL, result);
        if (role == cShardManager::kMaster) mShardManager.ForwardGamePacket(Channel::SLOT_DICE_ROLL, result);
    } else {
        // A result: every roll must lie within the dice.
        for (uint8_t i = 0; i < request.count; ++i) {
            uint16_t roll = 0;
            if (!in.ReadBitsFromIntegerRange<uint16_t>(roll, 0, request.sides) || roll < 1) return;
            rolls.push_back(roll);
        }
        if (mIsServer) {
            in.SetReadOffset(start);
            RakNet::BitStream again;
            again.Write(in, in.GetNumberOfUnreadBits());
            mMessageChannel.BroadcastToOthers(Channel::SLOT_DICE_ROLL, again);
        }
    }

    if (!roller) roller = FindPlayerListing(userId);
    if (!roller) return;
    std::string rollText;
    for (const uint16_t roll : rolls) rollText += std::to_string(roll) + ' ';
    ChatLogLine("[Roll Announcement] (%s) %s %s(1-%hu)", userId.c_str(), roller->GetName().c_str(), rollText.c_str(),
                request.sides);
    if (mSimulation)
        mSimulation->NetworkingRollAnnouncement(userId.c_str(), roller->GetName().c_str(),
                                                gamemessage::NameText(roller->GetPrefab()),
                                                PackedColour::FromUInt32(roller->GetColour()), rolls, request.sides);
}
