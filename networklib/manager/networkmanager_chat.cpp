// Chat between players: say, whisper and emote lines, the speech of entities, system messages and
// the warning of an out-of-date mod. A client sends its line to its host, which speaks it for the
// client to everyone (itself included) and to the other worlds of the cluster; every receiver
// hands it to the scripts and notes it in the chat log.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "networklib/messages/gamemessagefields.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "systemlib/logtext.h"
#include "systemlib/timer.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

using Channel = cNetworkMessageChannel;
using gamemessage::ReadText;
using gamemessage::WriteText;

// A host form carries a user id: a string of at least 16 bits. A client form's flags and their
// padding take at most 8.
constexpr RakNet::BitSize_t kHostFormMinBits = 9;

void WriteSayFlags(RakNet::BitStream& out, bool whisper, bool emote) {
    if (!whisper && !emote) return;
    out.Write(whisper);
    out.Write(emote);
    out.AlignWriteToByteBoundary();
}

}  // namespace

void cNetworkManager::ChatLogLine(const char* format, ...) {
    if (!mChatLog) return;
    // Every text of a chat-log line (a message, a name, a user id) came from a player: none may
    // start a line of its own.
    char line[Logger::kLineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    mChatLog->Log(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "%s", LogLineText(line).c_str());
}

const cPlayerListingData* cNetworkManager::FindPlayerListing(const std::string& userId) const {
    if (const cNetworkClientObject2* client = GetClientObjectByUserID(userId)) return &client->GetListing();
    return mShardManager.FindPlayerListing(userId);
}

// --- Say -----------------------------------------------------------------------------------------

void cNetworkManager::SendSay(const char* message, bool whisper, bool emote, const std::string& senderUserId) {
    RakNet::BitStream out;
    if (!mIsServer) {
        WriteText(out, message ? message : "");
        WriteSayFlags(out, whisper, emote);
        return mMessageChannel.SendToServer(Channel::SLOT_SAY, out);
    }
    const std::string* userId = &senderUserId;
    if (userId->empty()) {
        const cNetworkClientObject2* own = GetClientObjectByGUID(GetServerGUID());
        if (!own) return;
        userId = &own->GetUserId();
    }
    // The filtered line is wanted only until it is written: one buffer serves every line (a
    // line said from a handler of this one starts after it was written).
    thread_local std::string line;
    line.assign(message ? message : "");
    if (message)
        if (const cInventoryManager* inventory = GetInventoryManager()) inventory->FilterChatEmoji(*userId, line);
    WriteText(out, line);
    WriteText(out, *userId);
    WriteSayFlags(out, whisper, emote);
    // The user id's owner may be gone once the handlers ran: only the stream is used after this.
    mMessageChannel.Broadcast(Channel::SLOT_SAY, out);
    // A whisper stays in the world it was said in.
    if (whisper) return;
    out.ResetReadPointer();
    mMessageChannel.ForwardToShards(Channel::SLOT_SAY, out);
}

uint32_t cNetworkManager::HostChatTicks() const {
    const double seconds = static_cast<double>(GetTimeStamp() - mChatClockStart) * GetSecondsPerTick();
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds * ChatLimiter::kTicksPerSecond));
}

void cNetworkManager::HandleSay(RakNet::BitStream& in, const RakNet::Packet& packet) {
    std::string message;
    std::string userId;
    bool whisper = false;
    bool emote = false;
    if (!ReadText(in, message)) return;
    if (in.GetNumberOfUnreadBits() >= kHostFormMinBits && (!ReadText(in, userId) || userId.empty())) return;
    if (in.GetNumberOfUnreadBits() > 0 && (!in.Read(whisper) || !in.Read(emote))) return;

    // A host speaks for a user only by its own word (or another world's, replayed here): a
    // connection's line is always its own client's, whichever user it names.
    if (mIsServer && !packet.wasGeneratedLocally) userId.clear();
    if (userId.empty()) {
        if (!mIsServer) return;
        // Without a user id of its own the client would speak as the host. A client's lines keep
        // the pace its own guard allows, or the host drops them before they are logged or relayed.
        cNetworkClientObject2* sender = GetClientObjectByGUID(packet.guid);
        if (sender && !sender->IsSetupPending() && !sender->GetUserId().empty() &&
            sender->GetChatLimiter().Accept(HostChatTicks()))
            SendSay(message.c_str(), whisper, emote, sender->GetUserId());
        return;
    }

    const cPlayerListingData* listing = nullptr;
    uint32_t playerGUID = 0;
    if (cNetworkClientObject2* client = GetClientObjectByUserID(userId)) {
        listing = &client->GetListing();
        if (const Entity* player = client->GetPlayerEntity()) playerGUID = player->GetGUID();
        client->ResetIdleTimer();
    } else if (!whisper) {
        // A whisper is never passed between worlds: one naming a user of another world is forged.
        listing = mShardManager.FindPlayerListing(userId);
    }
    if (!listing) return;
    const bool muted = mVoiceChat.IsMuted(userId);
    if (!muted)
        ChatLogLine("[%s] (%s) %s%s %s", whisper ? "Whisper" : "Say", userId.c_str(), listing->GetName().c_str(),
                    emote ? "" : ":", message.c_str());
    if (!mSimulation) return;
    std::vector<std::string> vanity;
    for (const HashedString& item : listing->GetVanityItems()) vanity.emplace_back(gamemessage::NameText(item));
    mSimulation->NetworkingSay(playerGUID, userId.c_str(), listing->GetName().c_str(),
                               gamemessage::NameText(listing->GetPrefab()), PackedColour::FromUInt32(listing->GetColour()),
                               vanity, muted ? nullptr : message.c_str(), whisper, emote);
}

// --- Talker --------------------------------------------------------------------------------------

void cNetworkManager::SendTalker(const std::string& message, uint64_t networkId, float duration, int32_t number,
                                 const char* text) {
    RakNet::BitStream out;
    out.Write(networkId);
    WriteText(out, message);
    out.Write(duration > 0.0f);
    if (duration > 0.0f) out.Write(duration);
    out.Write(number != 0);
    if (number != 0) out.Write(number);
    out.Write(text != nullptr);
    if (text) WriteText(out, text);
    mMessageChannel.BroadcastToOthers(Channel::SLOT_TALKER, out);
}

void cNetworkManager::HandleTalker(RakNet::BitStream& in, const RakNet::Packet&) {
    uint64_t networkId = 0;
    std::string message;
    std::string text;
    float duration = 0.0f;
    int32_t number = 0;
    bool given = false;
    if (!in.Read(networkId) || !ReadText(in, message)) return;
    if (!in.Read(given) || (given && !in.Read(duration))) return;
    if (!in.Read(given) || (given && !in.Read(number))) return;
    if (!in.Read(given) || (given && !ReadText(in, text))) return;
    const Entity* entity = GetEntityByNetworkID(networkId);
    if (!entity || !mSimulation) return;
    mSimulation->NetworkingTalk(entity->GetGUID(), message.c_str(), duration, number, text.c_str());
}

// --- System messages and mod warnings ------------------------------------------------------------

void cNetworkManager::SendSystemMessage(const std::string& message, bool localOnly) {
    RakNet::BitStream out;
    WriteText(out, message);
    mMessageChannel.Broadcast(Channel::SLOT_SYSTEM_MESSAGE, out);
    if (localOnly) return;
    out.ResetReadPointer();
    mMessageChannel.ForwardToShards(Channel::SLOT_SYSTEM_MESSAGE, out);
}

void cNetworkManager::HandleSystemMessage(RakNet::BitStream& in, const RakNet::Packet&) {
    std::string message;
    if (!ReadText(in, message)) return;
    if (mSimulation) mSimulation->CallLuaStringFunction("Networking_SystemMessage", message.c_str(), nullptr);
    ChatLogLine("[System Message] %s", message.c_str());
}

void cNetworkManager::SendModOutOfDate(const std::string& displayName) {
    RakNet::BitStream out;
    WriteText(out, displayName);
    mMessageChannel.Broadcast(Channel::SLOT_MOD_OUT_OF_DATE, out);
}

void cNetworkManager::HandleModOutOfDate(RakNet::BitStream& in, const RakNet::Packet&) {
    std::string name;
    if (!ReadText(in, name)) return;
    if (mSimulation) mSimulation->CallLuaStringFunction("Networking_ModOutOfDateAnnouncement", name.c_str(), nullptr);
    ChatLogLine("[Mod Warning] %s is out of date and needs to be updated for new users to be able to join the server.",
                name.c_str());
}
