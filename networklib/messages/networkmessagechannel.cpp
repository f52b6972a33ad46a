/*
 * Carries the game's numbered messages over the RPC plug-in, with one registered name for each
 * slot. The sending methods choose a target, a broadcast and a local call and pass them to Signal;
 * what arrives, or is called locally, comes through OnSignal to Dispatch, which checks the slot's
 * direction against the sender before it calls the manager's handler. The table in Rules holds the
 * direction and handler of a slot. Messages for other worlds go out by ForwardToShards, and those
 * passed on by another world enter by ReplayFromShard, which signals them again in this one.
 */
#include "networklib/messages/networkmessagechannel.h"

#include <optional>

#include "networklib/manager/networkmanager.h"
#include "systemlib/peerlog.h"
#include "transport/packet.h"
#include "transport/packetpriority.h"
#include "transport/rpc4.h"

namespace {

using Direction = cNetworkMessageChannel::Direction;
using Handler = void (*)(cNetworkManager& net, RakNet::BitStream& payload, const RakNet::Packet& packet);

// What Dispatch needs to know of a slot: which way its message may travel and which function takes
// it. With a null handler the message is ignored even if its direction is allowed.
struct SlotRule {
    Direction direction;
    Handler handler;
};

// The slot names: slot i is the character 48 + i, each with its terminating zero.
constexpr auto kNames = [] {
    // The characters simply run on past the digits: slot 2 is "2", slot 10 is ":" (48 + 10 = 58).
    // The array starts out zeroed and only even places are filled, so slot 10 has its character at
    // 20 and its terminating zero at 21.
    std::array<char, cNetworkMessageChannel::kSlotCount * 2> names{};
    for (int i = 0; i < cNetworkMessageChannel::kSlotCount; ++i) names[i * 2] = static_cast<char>('0' + i);
    return names;
}();

constexpr SlotRule kDropped{Direction::kDropped, nullptr};

// A handler that is a member of the manager with the channel's arguments.
template <void (cNetworkManager::*Member)(RakNet::BitStream&, const RakNet::Packet&)>
void Call(cNetworkManager& net, RakNet::BitStream& payload, const RakNet::Packet& packet) {
    (net.*Member)(payload, packet);
}

// The announcements of a text and a colour: the slot names the kind.
template <int Slot>
void Coloured(cNetworkManager& net, RakNet::BitStream& payload, const RakNet::Packet&) {
    // A Handler is a plain function pointer and cannot carry a slot number with it, so the slot is
    // a template argument and each announcement gets a function of its own.
    net.HandleColouredAnnouncement(Slot, payload);
}

// The table is built at the first call and constant from then on. A new slot needs its entry here
// to be handled at all, and a place in IsBroadcastReplay or IsServerReplay if other worlds may
// pass it on.
const std::array<SlotRule, cNetworkMessageChannel::kSlotCount>& Rules() {
    using C = cNetworkMessageChannel;
    static const auto rules = [] {
        std::array<SlotRule, C::kSlotCount> table;
        // Every slot starts as dropped, so one without an entry below is refused rather than left
        // with an unset direction.
        table.fill(kDropped);
        // The game's and the mods' RPCs share a handler; the slot they came by decides the flag.
        // Lambdas without captures convert to the function pointer the table holds.
        table[C::SLOT_SERVER_RPC] = {Direction::kToHost,
                                     [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                         net.HandleServerRPC(s, p, false);
                                     }};
        table[C::SLOT_SERVER_MOD_RPC] = {Direction::kToHost,
                                         [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                             net.HandleServerRPC(s, p, true);
                                         }};
        table[C::SLOT_CLIENT_RPC] = {Direction::kToClient,
                                     [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                         net.HandleClientRPCMessage(s, p, false);
                                     }};
        table[C::SLOT_CLIENT_MOD_RPC] = {Direction::kToClient,
                                         [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                             net.HandleClientRPCMessage(s, p, true);
                                         }};
        // No peer can reach the shard RPCs by signalling these slots. They run when
        // ReplayFromShard broadcasts them with a local call; the copies that reach clients are
        // dropped there, since a client is not the host.
        table[C::SLOT_SHARD_RPC] = {Direction::kHostLocalOnly,
                                    [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                        net.HandleShardRPCMessage(s, p, false);
                                    }};
        table[C::SLOT_SHARD_MOD_RPC] = {Direction::kHostLocalOnly,
                                        [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                            net.HandleShardRPCMessage(s, p, true);
                                        }};
        // The payload is ignored: the sender's guid is all the request says.
        table[C::SLOT_RESUME_REQUEST] = {
            Direction::kToHost,
            [](cNetworkManager& net, RakNet::BitStream&, const RakNet::Packet& p) { net.HandleResumeRequest(p.guid); }};
        table[C::SLOT_RESUME_NOTIFICATION] = {
            Direction::kToClient,
            [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet&) { net.HandleResumeNotification(s); }};
        table[C::SLOT_SPAWN_REQUEST] = {Direction::kToHost,
                                        [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                            net.HandleSpawnRequest(s, p.guid);
                                        }};
        table[C::SLOT_SERVER_PAUSED] = {
            Direction::kBothWays,
            [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) { net.HandleServerPaused(s, p); }};
        table[C::SLOT_AUTOPAUSED] = {Direction::kBothWays, [](cNetworkManager& net, RakNet::BitStream& s,
                                                              const RakNet::Packet& p) { net.HandleAutopaused(s, p); }};
        table[C::SLOT_FRAME_ADVANCE] = {
            Direction::kToHost,
            [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) { net.HandleFrameAdvance(s, p); }};
        table[C::SLOT_JOIN_ANNOUNCEMENT] = {Direction::kToClient, &Coloured<C::SLOT_JOIN_ANNOUNCEMENT>};
        table[C::SLOT_LEAVE_ANNOUNCEMENT] = {Direction::kToClient, &Coloured<C::SLOT_LEAVE_ANNOUNCEMENT>};
        table[C::SLOT_DEATH_ANNOUNCEMENT] = {Direction::kToClient, &Coloured<C::SLOT_DEATH_ANNOUNCEMENT>};
        table[C::SLOT_RESURRECT_ANNOUNCEMENT] = {Direction::kToClient, &Coloured<C::SLOT_RESURRECT_ANNOUNCEMENT>};
        table[C::SLOT_ANNOUNCEMENT] = {Direction::kToClient, &Call<&cNetworkManager::HandleAnnouncement>};
        table[C::SLOT_MOD_OUT_OF_DATE] = {Direction::kToClient, &Call<&cNetworkManager::HandleModOutOfDate>};
        table[C::SLOT_SKIN_ANNOUNCEMENT] = {Direction::kToClient, &Call<&cNetworkManager::HandleSkinAnnouncement>};
        table[C::SLOT_SAY] = {Direction::kBothWays, &Call<&cNetworkManager::HandleSay>};
        table[C::SLOT_TALKER] = {Direction::kToClient, &Call<&cNetworkManager::HandleTalker>};
        table[C::SLOT_SYSTEM_MESSAGE] = {Direction::kToClient, &Call<&cNetworkManager::HandleSystemMessage>};
        table[C::SLOT_ITEM_OPENED] = {Direction::kToHost, &Call<&cNetworkManager::HandleItemOpened>};
        table[C::SLOT_REMOTE_EXECUTE] = {Direction::kToHost, &Call<&cNetworkManager::HandleRemoteExecute>};
        table[C::SLOT_SLASH_COMMAND] = {Direction::kToHost, &Call<&cNetworkManager::HandleSlashCommand>};
        table[C::SLOT_WORLD_RESET] = {Direction::kToHost, &Call<&cNetworkManager::HandleWorldReset>};
        table[C::SLOT_DICE_ROLL] = {Direction::kBothWays, &Call<&cNetworkManager::HandleDiceRoll>};
        table[C::SLOT_START_VOTE] = {Direction::kToHost, &Call<&cNetworkManager::HandleStartVote>};
        table[C::SLOT_VOTE] = {Direction::kToHost, &Call<&cNetworkManager::HandleVote>};
        table[C::SLOT_STOP_VOTE] = {Direction::kToHost, &Call<&cNetworkManager::HandleStopVote>};
        // The outcome passed to the shared handler comes from the slot the message used.
        table[C::SLOT_VOTE_PASSED] = {
            Direction::kToClient,
            [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet&) { net.HandleVoteResult(s, true); }};
        table[C::SLOT_VOTE_FAILED] = {
            Direction::kToClient,
            [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet&) { net.HandleVoteResult(s, false); }};
        table[C::SLOT_KICK] = {Direction::kToHost,
                               [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                   net.HandleKickOrBan(s, p, false);
                               }};
        table[C::SLOT_BAN] = {Direction::kToHost,
                              [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                                  net.HandleKickOrBan(s, p, true);
                              }};
        table[C::SLOT_RESYNC_REQUEST] = {Direction::kToHost, &Call<&cNetworkManager::HandleResyncRequest>};
        table[C::SLOT_DISABLE_LOADING_PROTECTION] = {Direction::kToHost,
                                                     &Call<&cNetworkManager::HandleDisableLoadingProtection>};
        table[C::SLOT_PLAYING_WITH_FRIENDS] = {Direction::kToHost, &Call<&cNetworkManager::HandlePlayingWithFriends>};
        table[C::SLOT_GIFT_RECEIPT] = {Direction::kToHost, &Call<&cNetworkManager::HandleGiftReceipt>};
        table[C::SLOT_INVENTORY_NOTIFICATION] = {Direction::kToClient,
                                                 &Call<&cNetworkManager::HandleInventoryNotification>};
        table[C::SLOT_ACHIEVEMENT] = {Direction::kToClient, &Call<&cNetworkManager::HandleAchievement>};
        table[C::SLOT_LOBBY_CHARACTER_REQUEST] = {
            Direction::kToHost, [](cNetworkManager& net, RakNet::BitStream& s, const RakNet::Packet& p) {
                net.HandleLobbyCharacterRequest(s, p.guid);
            }};
        return table;
    }();
    return rules;
}

// The slots a world replays when another world passed their message on, by send mode.
bool IsBroadcastReplay(int slot) {
    using C = cNetworkMessageChannel;
    // These are signalled to this world's clients as well as run here. A slot in neither this list
    // nor the next, such as SLOT_CLIENT_RPC, is not replayed.
    switch (slot) {
        case C::SLOT_SHARD_RPC:
        case C::SLOT_SHARD_MOD_RPC:
        case C::SLOT_JOIN_ANNOUNCEMENT:
        case C::SLOT_LEAVE_ANNOUNCEMENT:
        case C::SLOT_DEATH_ANNOUNCEMENT:
        case C::SLOT_RESURRECT_ANNOUNCEMENT:
        case C::SLOT_ANNOUNCEMENT:
        case C::SLOT_SKIN_ANNOUNCEMENT:
        case C::SLOT_SAY:
        case C::SLOT_SYSTEM_MESSAGE:
        case C::SLOT_VOTE_PASSED:
        case C::SLOT_VOTE_FAILED:
        case C::SLOT_SERVER_PAUSED:
        case C::SLOT_AUTOPAUSED:
            return true;
        default:
            return false;
    }
}

// The slots that only the replaying host has to act on: SendToServer turns them into a local call
// there, so no client receives a copy.
bool IsServerReplay(int slot) {
    using C = cNetworkMessageChannel;
    switch (slot) {
        case C::SLOT_WORLD_RESET:
        case C::SLOT_DICE_ROLL:
        case C::SLOT_KICK:
        case C::SLOT_BAN:
        case C::SLOT_START_VOTE:
        case C::SLOT_STOP_VOTE:
        case C::SLOT_VOTE:
        case C::SLOT_FRAME_ADVANCE:
            return true;
        default:
            return false;
    }
}

}  // namespace

cNetworkMessageChannel::Direction cNetworkMessageChannel::GetDirection(int slot) {
    // A slot out of range gets the same answer as one without a rule, so callers need no range
    // check of their own.
    return slot >= 0 && slot < kSlotCount ? Rules()[slot].direction : Direction::kDropped;
}

const char* cNetworkMessageChannel::SlotName(int slot) {
    return slot >= 0 && slot < kSlotCount ? &kNames[slot * 2] : "";
}

cNetworkMessageChannel::cNetworkMessageChannel(cNetworkManager& manager, RakNet::RPC4& rpc)
    : mManager(manager), mRPC(rpc) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // The plug-in gets the address of this entry as its context, and OnSignal finds the
        // channel and slot through it. The channel must therefore stay at one address as long as
        // it is registered.
        mEntries[slot] = SlotEntry{this, static_cast<uint8_t>(slot)};
        mRPC.RegisterSlot(SlotName(slot), &OnSignal, &mEntries[slot], 0);
    }
}

cNetworkMessageChannel::~cNetworkMessageChannel() {
    // Name, function and context are those given at registration. It must happen before mEntries
    // goes, or a later signal would use a destroyed entry.
    for (int slot = 0; slot < kSlotCount; ++slot) mRPC.UnregisterSlot(SlotName(slot), &OnSignal, &mEntries[slot]);
}

// Flips once for each change of tick seen, however often it is asked within the tick. From false
// at tick 7, calls at 8, 8 and 9 give true, true, false. It is not the oddness of the number: a
// jump from 9 to 12 flips it once as well.
bool cNetworkMessageChannel::TickParity(uint32_t tick) {
    if (tick != mLastTick) {
        mLastTick = tick;
        mTickParity = !mTickParity;
    }
    return mTickParity;
}

// The target has two meanings: without broadcast it is the receiver, with broadcast it is the one
// peer left out, and the unassigned guid leaves out none. Every slot uses the same ordering
// channel, so messages to one receiver arrive in the order they were sent, even across slots.
void cNetworkMessageChannel::Signal(int slot, RakNet::BitStream& payload, const RakNet::RakNetGUID& target,
                                    bool broadcast, bool invokeLocal) {
    // The observer is told before the plug-in is. The last value tells a message of this world's
    // connections from one that ForwardToShards reports.
    if (mObserver) mObserver(Sent{slot, payload, target, broadcast, invokeLocal, false});
    mRPC.Signal(SlotName(slot), &payload, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, target, broadcast,
                invokeLocal);
}

void cNetworkMessageChannel::SendToServer(int slot, RakNet::BitStream& payload) {
    // The host is its own server: with no target and no broadcast, the local call is all that
    // happens.
    if (mManager.IsServer()) return Signal(slot, payload, RakNet::UNASSIGNED_RAKNET_GUID, false, true);
    const RakNet::RakNetGUID host = mManager.GetServerGUID();
    // Without a known host the message is dropped, and the caller is not told.
    if (mManager.IsClient() && host.IsAssigned()) Signal(slot, payload, host, false, false);
}

void cNetworkMessageChannel::Broadcast(int slot, RakNet::BitStream& payload) {
    Signal(slot, payload, RakNet::UNASSIGNED_RAKNET_GUID, true, true);
}

void cNetworkMessageChannel::BroadcastToOthers(int slot, RakNet::BitStream& payload) {
    Signal(slot, payload, RakNet::UNASSIGNED_RAKNET_GUID, true, false);
}

void cNetworkMessageChannel::SendToClient(int slot, RakNet::BitStream& payload, const RakNet::RakNetGUID& target) {
    const RakNet::RakNetGUID own(mManager.GetMyGUID());
    // Without this test an unassigned target would equal an unassigned own guid and become a local
    // call.
    if (!own.IsAssigned()) return;
    // A message to this process itself is made a local call, which is also the only form in which
    // Dispatch accepts a kToClient slot on a host.
    if (target == own) return Signal(slot, payload, RakNet::UNASSIGNED_RAKNET_GUID, false, true);
    Signal(slot, payload, target, false, false);
}

void cNetworkMessageChannel::BroadcastExcept(int slot, RakNet::BitStream& payload, const RakNet::RakNetGUID& except) {
    const RakNet::RakNetGUID own(mManager.GetMyGUID());
    if (!own.IsAssigned()) return;
    // The plug-in leaves out a connected peer, and this process is not one, so leaving itself out
    // means giving up the local call. A host that excepts client A still runs its own handler; one
    // that excepts itself reaches all its clients and runs none.
    Signal(slot, payload, except, true, !(except == own));
}

void cNetworkMessageChannel::ForwardToShards(int slot, RakNet::BitStream& payload) {
    if (mObserver) mObserver(Sent{slot, payload, RakNet::UNASSIGNED_RAKNET_GUID, true, false, true});
    // Does not pass through Signal, so this channel neither sends the message to its own peers nor
    // runs a handler for it; a caller that wants both must also broadcast.
    mManager.GetShardManager().ForwardGamePacket(static_cast<uint8_t>(slot), payload);
}

void cNetworkMessageChannel::ReplayFromShard(int slot, RakNet::BitStream& payload) {
    const bool broadcast = IsBroadcastReplay(slot);
    // Another world cannot bring in just any slot: SLOT_REMOTE_EXECUTE, for one, is in neither
    // list and ends here.
    if (!broadcast && !IsServerReplay(slot)) return;
    // The signal carries every bit of its stream: take the payload from where it is read.
    RakNet::BitStream rest;
    rest.Write(payload, payload.GetNumberOfUnreadBits());
    if (broadcast)
        Broadcast(slot, rest);
    else
        SendToServer(slot, rest);
}

void cNetworkMessageChannel::OnSignal(void* context, RakNet::BitStream* payload, RakNet::Packet* packet) {
    // The context is the entry registered by the constructor, which is how one static function
    // serves every slot.
    const auto* entry = static_cast<const SlotEntry*>(context);
    if (payload && packet) entry->channel->Dispatch(entry->slot, *payload, *packet);
}

void cNetworkMessageChannel::Dispatch(int slot, RakNet::BitStream& payload, const RakNet::Packet& packet) {
    if (slot < 0 || slot >= kSlotCount) return;
    const SlotRule& rule = Rules()[slot];
    const bool local = packet.wasGeneratedLocally;
    const bool host = mManager.IsServer();
    // True only for a message that came over the connection from the host this client knows.
    // Before the host's guid is known, nothing counts as the host's.
    const auto fromHost = [&] {
        const RakNet::RakNetGUID server = mManager.GetServerGUID();
        return !local && mManager.IsClient() && server.IsAssigned() && packet.guid == server;
    };
    switch (rule.direction) {
        case Direction::kDropped:
            return;
        case Direction::kToHost:
            // Only the receiver is tested: a client's message and the host's own local call both
            // pass, the two forms SendToServer produces.
            if (!host) return;
            break;
        case Direction::kToClient:
            // On the host only its own local call passes, so a client that signals
            // SLOT_SYSTEM_MESSAGE to it is refused; on a client only the host's message passes.
            if (host ? !local : !fromHost()) return;
            break;
        case Direction::kHostLocalOnly:
            if (!host || !local) return;
            break;
        case Direction::kBothWays:
            // The host takes these from any sender, itself included, and a client from its host
            // alone. Handlers of such slots therefore run in both roles.
            if (!host && !fromHost()) return;
            break;
    }
    if (!rule.handler) return;
    // A local call comes from this process, whichever identity the plug-in knew it by (and from
    // the peer whose message led to it, when it did).
    RakNet::Packet from = packet;
    if (local) from.guid = RakNet::RakNetGUID(mManager.GetMyGUID());
    // Declared out here so that the scope lasts through the handler call; an object made inside
    // the if would end before it. A local call opens no scope, as its lines are not about a peer's
    // message.
    std::optional<PeerLogScope> peerLines;
    if (!local) peerLines.emplace(mManager.GetPeerLogName(packet.guid, packet.systemAddress));
    rule.handler(mManager, payload, from);
}
