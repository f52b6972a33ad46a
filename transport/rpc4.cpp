/*
 * Keeps a table from slot name to a priority-ordered handler list and carries calls to it over the
 * network. Signal frames a name and payload, sends the frame through an active peer and can also
 * run the local handlers; OnReceive takes the same frame apart on arrival. Both paths end in
 * Invoke, so a handler gets a payload stream and a packet either way. Frames that cannot be
 * parsed, or that name a slot without handlers, only feed the rate-limited logs.
 */
#include "transport/rpc4.h"

#include <algorithm>

#include "systemlib/logger.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"

namespace RakNet {
namespace {

// The byte after the identifier: what kind of frame follows. Signals are the only kind.
constexpr uint8_t kSignalFrame = 0;

}  // namespace

void RPC4::RegisterSlot(const char* sharedIdentifier, SlotFunction function, int callPriority) {
    if (function) Register(sharedIdentifier, Handler{function, nullptr, nullptr, callPriority});
}

void RPC4::RegisterSlot(const char* sharedIdentifier, ContextSlotFunction function, void* context, int callPriority) {
    if (function) Register(sharedIdentifier, Handler{nullptr, function, context, callPriority});
}

void RPC4::UnregisterSlot(const char* sharedIdentifier, SlotFunction function) {
    // The 0 plays no part in the match: Handler equality leaves priority out, so the entry is
    // found whatever priority it was registered with.
    Unregister(sharedIdentifier, Handler{function, nullptr, nullptr, 0});
}

void RPC4::UnregisterSlot(const char* sharedIdentifier, ContextSlotFunction function, void* context) {
    Unregister(sharedIdentifier, Handler{nullptr, function, context, 0});
}

void RPC4::Register(const char* sharedIdentifier, const Handler& handler) {
    if (!sharedIdentifier) return;
    std::vector<Handler>& handlers = mSlots[sharedIdentifier];
    // Registering the same function and context again with another priority changes nothing; the
    // first priority holds until the handler is unregistered.
    if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) return;
    // Finds the first handler of strictly lower priority, so equal ones keep their order: in a
    // list of 10, 5, 5 a new 7 goes after the 10 and a new 5 goes to the end.
    const auto at =
        std::find_if(handlers.begin(), handlers.end(), [&](const Handler& h) { return h.priority < handler.priority; });
    handlers.insert(at, handler);
}

void RPC4::Unregister(const char* sharedIdentifier, const Handler& handler) {
    if (!sharedIdentifier) return;
    const auto slot = mSlots.find(sharedIdentifier);
    if (slot == mSlots.end()) return;
    std::erase(slot->second, handler);
    // A slot lives only as long as it has handlers, so Invoke counts a signal for an emptied slot
    // as unknown.
    if (slot->second.empty()) mSlots.erase(slot);
}

void RPC4::Invoke(const std::string& name, BitStream& payload, Packet& packet) {
    const auto slot = mSlots.find(name);
    if (slot == mSlots.end()) {
        // The rate limiter passes on only a sender and a count, so the name is kept here for
        // LogUnknownSlot to read.
        mLastUnknownSlot = name;
        mUnknownSlotLog.Count(packet.guid.g, GetTime());
        return;
    }
    // A handler may unregister handlers; call the list as it was.
    const std::vector<Handler> handlers = slot->second;
    for (const Handler& handler : handlers) {
        // Each handler reads the payload from its start, however much the one before it consumed.
        payload.ResetReadPointer();
        if (handler.method)
            handler.method(handler.context, &payload, &packet);
        else
            handler.function(&payload, &packet);
    }
}

void RPC4::Signal(const char* sharedIdentifier, BitStream* bitStream, PacketPriority priority,
                  PacketReliability reliability, char orderingChannel, const AddressOrGUID& systemIdentifier,
                  bool broadcast, bool invokeLocal) {
    if (!sharedIdentifier) return;
    RakPeer* peer = GetRakPeerInterface();
    // Without an active peer nothing is sent, but the local handlers below still run if asked for.
    if (peer && peer->IsActive()) {
        BitStream frame;
        WriteSignalHeader(frame, sharedIdentifier);
        if (bitStream) frame.Write(*bitStream);
        peer->Send(&frame, priority, reliability, orderingChannel, systemIdentifier, broadcast);
    }
    if (!invokeLocal) return;
    BitStream payload;
    if (bitStream) payload.Write(*bitStream);
    Packet local;
    local.guid = peer ? peer->GetMyGUID() : UNASSIGNED_RAKNET_GUID;
    local.wasGeneratedLocally = true;
    Invoke(sharedIdentifier, payload, local);
}

void RPC4::WriteSignalHeader(BitStream& frame, const char* sharedIdentifier) {
    frame.Write(static_cast<MessageID>(ID_RPC_SIGNAL));
    frame.Write(kSignalFrame);
    RakString(sharedIdentifier).Serialize(frame);
    // OnReceive skips to the same boundary after the name, so the payload can be viewed as whole
    // bytes inside the packet.
    frame.AlignWriteToByteBoundary();
}

PluginReceiveResult RPC4::OnReceive(Packet* packet) {
    // The length test comes first because an empty packet has no identifier byte to look at.
    if (packet->length == 0 || packet->data[0] != ID_RPC_SIGNAL) return RR_CONTINUE_PROCESSING;
    BitStream in = BitStream::ReadOnlyView(packet->data, packet->bitSize);
    in.SetReadOffset(8);
    uint8_t frame = 0;
    RakString name;
    if (!in.Read(frame) || frame != kSignalFrame || !name.Deserialize(in)) {
        mMalformedLog.Count(packet->guid.g, GetTime());
        return RR_STOP_PROCESSING_AND_DEALLOCATE;
    }
    in.AlignReadToByteBoundary();
    // If the name ends at bit 83, alignment moves the offset to 88 and start is 11; a 20-byte
    // packet then leaves 9 bytes, a view of 72 bits.
    const BitSize_t start = in.GetReadOffset() / 8;
    BitStream payload = BitStream::ReadOnlyView(packet->data + start, (packet->length - start) * 8);
    Invoke(name.Str(), payload, *packet);
    return RR_STOP_PROCESSING_AND_DEALLOCATE;
}

void RPC4::LogUnknownSlot(uint64_t sender, uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Signal for unknown slot '%s' from %s (%u in all)",
        LogText(mLastUnknownSlot).c_str(), RakNetGUID(sender).ToString().c_str(), count);
}

void RPC4::LogMalformed(uint64_t sender, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Malformed signal from %s (%u in all)",
        RakNetGUID(sender).ToString().c_str(), count);
}

}  // namespace RakNet
