// Kicks and bans: an admin removes a user, for a time or for good. The host of the admin's
// world checks the admin, logs the request and tells the scripts' metrics; a world that cannot
// settle it alone passes it over the shard link (a secondary's timed kicks and bans are recorded
// by the master; a target on another world is closed there). Admins cannot be kicked or banned.
#include <lua.hpp>

#include <string>

#include "networklib/messages/gamemessagefields.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

using Channel = cNetworkMessageChannel;
using gamemessage::ReadFlagIfAny;
using gamemessage::ReadText;
using gamemessage::WriteText;

void WriteKickOrBan(RakNet::BitStream& out, const std::string& target, float seconds, bool withSeconds) {
    WriteText(out, target);
    if (withSeconds) out.Write(seconds);
}

}  // namespace

void cNetworkManager::SendKick(const std::string& targetUserId, float seconds) {
    RakNet::BitStream out;
    WriteKickOrBan(out, targetUserId, seconds, seconds > 0.0f);
    mMessageChannel.SendToServer(Channel::SLOT_KICK, out);
}

void cNetworkManager::SendBan(const std::string& targetUserId, const float* seconds) {
    RakNet::BitStream out;
    WriteKickOrBan(out, targetUserId, seconds ? *seconds : 0.0f, seconds != nullptr);
    mMessageChannel.SendToServer(Channel::SLOT_BAN, out);
}

void cNetworkManager::HandleKickOrBan(RakNet::BitStream& in, const RakNet::Packet& packet, bool ban) {
    std::string target;
    float seconds = 0.0f;
    if (!ReadText(in, target)) return;
    if (in.GetNumberOfUnreadBits() >= 32 && (!in.Read(seconds) || !(seconds > 0.0f))) return;
    cNetworkClientObject2* targetClient = GetClientObjectByUserID(target);
    if (targetClient && targetClient->IsServerAdmin()) return;

    const int32_t role = mShardManager.GetRole();
    const bool secondary = role == cShardManager::kSecondary;
    const bool master = role == cShardManager::kMaster;
    const int slot = ban ? Channel::SLOT_BAN : Channel::SLOT_KICK;
    if (ReadFlagIfAny(in)) {
        // Passed on by another world: only as a replay of the cluster.
        if (!packet.wasGeneratedLocally) return;
    } else {
        cNetworkClientObject2* admin = GetClientObjectByGUID(packet.guid);
        if (!admin || !admin->IsServerAdmin()) return;
        std::string display;
        if (targetClient) {
            display = " " + targetClient->GetListing().GetName();
        } else if (mShardManager.IsMasterOrSecondary()) {
            if (const cPlayerListingData* listing = mShardManager.FindPlayerListing(target)) {
                if (listing->IsServerAdmin()) return;
                display = " " + listing->GetName();
            }
        }
        admin->ResetIdleTimer();
        const std::string& adminId = admin->GetUserId();
        NET_LOG(ban ? "[Ban] (%s) %s banned (%s)%s" : "[Kick] (%s) %s kicked (%s)%s", adminId.c_str(),
                admin->GetListing().GetName().c_str(), target.c_str(), display.c_str());
        if (PushScriptFunction(ban ? "Networking_BanMetricsEvent" : "Networking_KickMetricsEvent")) {
            lua_State* L = mSimulation->GetLuaState();
            lua_pushstring(L, adminId.c_str());
            lua_pushstring(L, target.c_str());
            mSimulation->CallLua(2, 0);
        }
        const bool here = targetClient != nullptr;
        const bool passOn = ban ? secondary || (!here && master)
                                : (seconds != 0.0f && secondary) || (!here && mShardManager.IsMasterOrSecondary());
        if (passOn) {
            RakNet::BitStream forward;
            WriteKickOrBan(forward, target, seconds, seconds != 0.0f);
            forward.Write(true);
            mShardManager.ForwardGamePacket(static_cast<uint8_t>(slot), forward);
        }
        // The scripts may have ended the target's session meanwhile.
        targetClient = GetClientObjectByUserID(target);
    }

    const bool records = ban || seconds > 0.0f;
    if (targetClient) {
        if (!secondary && records) BanClient(targetClient->GetListing(), seconds, !ban);
        targetClient->SetLeaveKind(ban ? kLeaveBanned : kLeaveKicked);
        CloseConnectionWithReason(targetClient->GetOwner(), ban ? ID_GLR_USER_BANNED : ID_GLR_USER_KICKED);
        return;
    }
    if (!records || secondary) return;
    if (master) {
        if (const cPlayerListingData* listing = mShardManager.FindPlayerListing(target)) {
            if (!listing->IsServerAdmin()) BanClient(*listing, seconds, !ban);
            return;
        }
    }
    BanUser(target, seconds, !ban);
}
