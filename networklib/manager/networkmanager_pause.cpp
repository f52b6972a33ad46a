// The world's pause as the network carries it: the server pause with its source text, the
// automatic-pause switch and a single paused frame. A server acts on them itself, tells its
// clients and passes them to the other worlds of the cluster; a client asks its server, which
// takes the request only from an admin. Also the server's once-a-frame decision to pause an empty
// world.
#include <string>
#include <string_view>

#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakstring.h"

namespace {

#define PAUSE_LOG(...) PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, __VA_ARGS__)

using Channel = cNetworkMessageChannel;

// The source text as the message carries it: a longer one is cut to what a message string holds.
void WriteSource(RakNet::BitStream& out, const std::string& source) {
    RakNet::RakString(std::string_view(source).substr(0, RakNet::RakString::kMaxSerializedLength)).Serialize(out);
}

// Ends a pause message by the role and sends it: a server's word to all and to the other
// worlds, a client's request to its server. The last bit tells the two apart.
void SendPauseMessage(cNetworkManager& net, int slot, RakNet::BitStream& out) {
    const bool server = net.IsServer();
    out.Write(!server);
    if (!server) return net.GetMessageChannel().SendToServer(slot, out);
    // The other worlds first: the local call runs scripts that may pause again.
    net.GetShardManager().ForwardGamePacket(static_cast<uint8_t>(slot), out);
    net.GetMessageChannel().Broadcast(slot, out);
}

// What the end of a pause or auto-pause message makes of it, after its sender was checked: a
// server takes a request only from whoever may change the pause (and refuses a state from anyone
// else alike); a client takes its server's word only. A missing last bit drops the message.
enum class PauseMessage { kDropped, kRequest, kState };

PauseMessage ReadPauseMessageEnd(RakNet::BitStream& in, bool server, bool senderAllowed) {
    if (server && !senderAllowed) {
        PAUSE_LOG("Received server pause request from invalid admin");
        return PauseMessage::kDropped;
    }
    bool request = false;
    if (!in.Read(request)) return PauseMessage::kDropped;
    if (request) return server ? PauseMessage::kRequest : PauseMessage::kDropped;
    return PauseMessage::kState;
}

}  // namespace

// --- Pause decision ------------------------------------------------------------------------------

bool cNetworkManager::ShouldPauseSimulation() {
    if (mWorldFlags & (kWorldResetting | kWorldSaving)) return false;
    const uint32_t ticks = mSimulation ? mSimulation->GetStepCount() : 0;
    if (ticks == 0) {
        mEarliestPauseTick = 0;
        return false;
    }
    // A world pauses no earlier than one tick after it has been hosted and loaded.
    if (!(mIsServer && mInNetworkGame) || mLoadingState != kDoneLoading) {
        mEarliestPauseTick = ticks + 1;
        return false;
    }
    if (ticks <= mEarliestPauseTick) return false;
    if (mDedicated && DedicatedKeepsRunning()) return false;
    return mUsersInWorld.empty();
}

bool cNetworkManager::ShouldHoldSimulation() {
    // A client's host holds its world only while it hosts, and any world flag keeps it running.
    if (!mIsServer || mWorldFlags != 0) return false;
    return ShouldPauseSimulation();
}

// --- Senders -------------------------------------------------------------------------------------

void cNetworkManager::SendServerPaused(bool paused, const std::string& source) {
    RakNet::BitStream out;
    out.Write(paused);
    WriteSource(out, source);
    SendPauseMessage(*this, Channel::SLOT_SERVER_PAUSED, out);
}

void cNetworkManager::SendServerPausedTo(const RakNet::RakNetGUID& client) {
    RakNet::BitStream out;
    out.Write(mSimulation && mSimulation->IsServerPaused());
    WriteSource(out, mSimulation ? mSimulation->GetPauseReason() : std::string());
    out.Write(false);
    mMessageChannel.SendToClient(Channel::SLOT_SERVER_PAUSED, out, client);
}

void cNetworkManager::SendAutopaused(bool requested) {
    RakNet::BitStream out;
    out.Write(requested);
    out.Write(false);
    SendPauseMessage(*this, Channel::SLOT_AUTOPAUSED, out);
}

void cNetworkManager::SendAutopausedTo(const RakNet::RakNetGUID& client) {
    RakNet::BitStream out;
    out.Write(mSimulation && mSimulation->IsAutoPauseEnabled());
    out.Write(mSimulation && mSimulation->IsAutoPaused());
    out.Write(false);
    mMessageChannel.SendToClient(Channel::SLOT_AUTOPAUSED, out, client);
}

void cNetworkManager::BroadcastFrameAdvance() {
    RakNet::BitStream out;
    if (mIsServer) {
        // The empty message is the step itself: this world and the other worlds take it.
        mShardManager.ForwardGamePacket(Channel::SLOT_FRAME_ADVANCE, out);
        mMessageChannel.SendToServer(Channel::SLOT_FRAME_ADVANCE, out);
    } else {
        out.Write(true);
        mMessageChannel.SendToServer(Channel::SLOT_FRAME_ADVANCE, out);
    }
}

// --- Handlers ------------------------------------------------------------------------------------

bool cNetworkManager::MayChangePause(const RakNet::Packet& packet) const {
    // This process's own sends and the other worlds' replays come as local calls; a connection
    // must be an admitted client with the admin right.
    if (packet.wasGeneratedLocally) return true;
    const cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    return client && client->IsServerAdmin();
}

void cNetworkManager::HandleServerPaused(RakNet::BitStream& in, const RakNet::Packet& packet) {
    bool paused = false;
    RakNet::RakString source;
    if (!in.Read(paused) || !source.Deserialize(in)) {
        NET_LOG("Failed to deserialize source");
        return;
    }
    switch (ReadPauseMessageEnd(in, mIsServer, MayChangePause(packet))) {
        case PauseMessage::kRequest:
            SendServerPaused(paused, source.Str());
            break;
        case PauseMessage::kState:
            if (mSimulation) mSimulation->SetServerPaused(paused, source.C_String());
            break;
        case PauseMessage::kDropped:
            break;
    }
}

void cNetworkManager::HandleAutopaused(RakNet::BitStream& in, const RakNet::Packet& packet) {
    bool requested = false;
    bool effective = false;
    if (!in.Read(requested) || !in.Read(effective)) return;
    switch (ReadPauseMessageEnd(in, mIsServer, MayChangePause(packet))) {
        case PauseMessage::kRequest:
            SendAutopaused(requested);
            break;
        case PauseMessage::kState:
            if (!mSimulation) break;
            mSimulation->SetAutoPauseEnabled(requested);
            if (effective) mSimulation->SetAutoPaused(true);
            break;
        case PauseMessage::kDropped:
            break;
    }
}

void cNetworkManager::HandleFrameAdvance(RakNet::BitStream& in, const RakNet::Packet& packet) {
    if (in.GetNumberOfUnreadBits() == 0) {
        // The step itself is only ever this world's own call or another world's replay.
        if (packet.wasGeneratedLocally && mSimulation) mSimulation->RequestFrameAdvance();
        return;
    }
    bool request = false;
    if (!in.Read(request) || !request) return;
    if (!MayChangePause(packet)) {
        PAUSE_LOG("Received frame advance request from invalid admin");
        return;
    }
    BroadcastFrameAdvance();
}
