#pragma once
// The network manager's message channel: every game message that is not a one-byte game id
// travels as a signal of the peer's RPC plug-in on one of 41 slots, named by one character each
// ("0" to "9", ":" ... "@", "A" to "X"), always HIGH_PRIORITY, RELIABLE_ORDERED on ordering
// channel 0. The channel registers the slots, offers the five ways of sending, replays the
// messages other worlds of the cluster pass on, and keeps the scratch stream the senders build
// their payloads in and the tick parity of the scripts' remote calls.
//
// Each slot takes only its own direction before its handler sees it: requests to the host run
// on a host only (from its clients or its own local calls); messages to clients run on a client
// only and only from its host (a host takes its own local call); the cluster's script calls run
// only on a host and only locally (its own send or a replay of another world's); the pause
// messages run on a host as requests and on a client as its host's word. Slots whose messages are
// not handled yet drop them.
//
// Everything runs on the thread of the network manager's update: handlers run inside the peer's
// receive step, local calls inside the send.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "transport/bitstream.h"
#include "transport/raknettypes.h"

namespace RakNet {
class RPC4;
struct Packet;
}  // namespace RakNet
class cNetworkManager;

class cNetworkMessageChannel {
public:
    enum Slot : uint8_t {
        SLOT_SERVER_RPC = 0,
        SLOT_SERVER_MOD_RPC = 1,
        SLOT_CLIENT_RPC = 2,
        SLOT_CLIENT_MOD_RPC = 3,
        SLOT_SHARD_RPC = 4,
        SLOT_SHARD_MOD_RPC = 5,
        SLOT_RESUME_REQUEST = 6,
        SLOT_RESUME_NOTIFICATION = 7,
        SLOT_SPAWN_REQUEST = 8,
        SLOT_RESYNC_REQUEST = 9,
        SLOT_WORLD_RESET = 10,
        SLOT_SLASH_COMMAND = 11,
        SLOT_REMOTE_EXECUTE = 12,
        SLOT_JOIN_ANNOUNCEMENT = 13,
        SLOT_LEAVE_ANNOUNCEMENT = 14,
        SLOT_DEATH_ANNOUNCEMENT = 15,
        SLOT_RESURRECT_ANNOUNCEMENT = 16,
        SLOT_ANNOUNCEMENT = 17,
        SLOT_MOD_OUT_OF_DATE = 18,
        SLOT_SKIN_ANNOUNCEMENT = 19,
        SLOT_DICE_ROLL = 20,
        SLOT_SAY = 21,
        SLOT_TALKER = 22,
        SLOT_SYSTEM_MESSAGE = 23,
        SLOT_KICK = 24,
        SLOT_BAN = 25,
        SLOT_START_VOTE = 26,
        SLOT_STOP_VOTE = 27,
        SLOT_VOTE = 28,
        SLOT_VOTE_PASSED = 29,
        SLOT_VOTE_FAILED = 30,
        SLOT_GIFT_RECEIPT = 31,
        SLOT_INVENTORY_NOTIFICATION = 32,
        SLOT_ITEM_OPENED = 33,
        SLOT_ACHIEVEMENT = 34,
        SLOT_LOBBY_CHARACTER_REQUEST = 35,
        SLOT_PLAYING_WITH_FRIENDS = 36,
        SLOT_SERVER_PAUSED = 37,
        SLOT_AUTOPAUSED = 38,
        SLOT_FRAME_ADVANCE = 39,
        SLOT_DISABLE_LOADING_PROTECTION = 40,
    };
    static constexpr int kSlotCount = 41;

    // Who may start a slot's message, checked before its handler runs.
    enum class Direction : uint8_t {
        kDropped,        // not handled here (yet)
        kToHost,         // runs on a host: from a client, or the host's own local call
        kToClient,       // runs on a client from its host, or as the host's own local call
        kHostLocalOnly,  // runs on a host as its own send or a replay from another world
        kBothWays        // as kToHost on a host (requests), as kToClient on a client (its host's word)
    };
    static Direction GetDirection(int slot);

    // Registers the slots on the plug-in (the manager's, which outlives the channel).
    cNetworkMessageChannel(cNetworkManager& manager, RakNet::RPC4& rpc);
    ~cNetworkMessageChannel();
    cNetworkMessageChannel(const cNetworkMessageChannel&) = delete;
    cNetworkMessageChannel& operator=(const cNetworkMessageChannel&) = delete;

    // The slot's one-character name: the character 48 + slot.
    static const char* SlotName(int slot);

    // The stream every sender builds its payload in; the sender resets it when done.
    RakNet::BitStream& Scratch() { return mScratch; }
    // The parity bit of the scripts' remote calls for the simulation tick: it flips whenever the
    // tick differs from the last call's.
    bool TickParity(uint32_t tick);

    // To the host; on the host a local call only. Nothing while no host is known.
    void SendToServer(int slot, RakNet::BitStream& payload);
    // To every connection and locally.
    void Broadcast(int slot, RakNet::BitStream& payload);
    // To every connection, no local call.
    void BroadcastToOthers(int slot, RakNet::BitStream& payload);
    // To one connection; the own GUID gets a local call instead. Nothing without an own GUID.
    void SendToClient(int slot, RakNet::BitStream& payload, const RakNet::RakNetGUID& target);
    // To every connection but the one; locally unless it is the own GUID.
    void BroadcastExcept(int slot, RakNet::BitStream& payload, const RakNet::RakNetGUID& except);

    // Passes a message on to the other worlds of the cluster over the shard link (nothing without
    // one). The payload is read from its read offset, which is left where it was.
    void ForwardToShards(int slot, RakNet::BitStream& payload);

    // What the channel was asked to send, for tests and tools that watch the traffic: the slot,
    // the payload, and the route (shard: passed to the other worlds; otherwise the peer's target,
    // broadcast and local-call switches). The observer runs before the message leaves.
    struct Sent {
        int slot;
        const RakNet::BitStream& payload;
        RakNet::RakNetGUID target;
        bool broadcast;
        bool invokeLocal;
        bool shard;
    };
    using Observer = std::function<void(const Sent&)>;
    void SetObserver(Observer observer) { mObserver = std::move(observer); }

    // A message another world of the cluster passed on: signalled again on this world's peer
    // with the slot's replay mode; other slots are dropped.
    void ReplayFromShard(int slot, RakNet::BitStream& payload);

    // Runs the slot's handler when the message comes the slot's way (the plug-in's entry).
    void Dispatch(int slot, RakNet::BitStream& payload, const RakNet::Packet& packet);

private:
    struct SlotEntry {
        cNetworkMessageChannel* channel;
        uint8_t slot;
    };
    static void OnSignal(void* context, RakNet::BitStream* payload, RakNet::Packet* packet);
    void Signal(int slot, RakNet::BitStream& payload, const RakNet::RakNetGUID& target, bool broadcast,
                bool invokeLocal);

    cNetworkManager& mManager;
    RakNet::RPC4& mRPC;
    RakNet::BitStream mScratch;
    std::array<SlotEntry, kSlotCount> mEntries{};
    uint32_t mLastTick = 0;
    bool mTickParity = false;
    Observer mObserver;
};
