#pragma once
// The remote-procedure-call plug-in: named slots, each with handlers, and Signal, which runs a
// slot's handlers on other peers (and, when asked, here first). A handler receives the
// signal's payload as a stream and the packet it came in (its GUID names the sender; a local
// call carries this peer's own GUID).
//
// On the wire a signal is one message: ID_RPC_SIGNAL, a zero byte, the slot name as a
// RakString, then the payload from the next byte boundary (WIRE.md). The receiving handler's
// stream holds the payload's bytes, so up to 7 zero bits may follow the payload's last bit; a
// local call's stream holds the payload's bits exactly. Malformed signals and signals for unknown
// slots are dropped, with one log line per sender per 10 s.
#include <string>
#include <unordered_map>
#include <vector>

#include "systemlib/lograte.h"
#include "transport/packetpriority.h"
#include "transport/plugininterface.h"

namespace RakNet {

class BitStream;

class RPC4 : public PluginInterface2 {
public:
    using SlotFunction = void (*)(BitStream* payload, Packet* packet);
    // A handler that gets back the context it was registered with (the object that serves it).
    using ContextSlotFunction = void (*)(void* context, BitStream* payload, Packet* packet);

    // Handlers of one slot run in the order of callPriority, highest first (equal ones in the
    // order they were registered). Registering the same function twice is ignored.
    void RegisterSlot(const char* sharedIdentifier, SlotFunction function, int callPriority);
    void RegisterSlot(const char* sharedIdentifier, ContextSlotFunction function, void* context, int callPriority);
    void UnregisterSlot(const char* sharedIdentifier, SlotFunction function);
    void UnregisterSlot(const char* sharedIdentifier, ContextSlotFunction function, void* context);

    // Sends the payload to the target (or, with broadcast, to every connection but the target)
    // when a peer is attached, and with invokeLocal runs the handlers here, within the call.
    void Signal(const char* sharedIdentifier, BitStream* bitStream, PacketPriority priority,
                PacketReliability reliability, char orderingChannel, const AddressOrGUID& systemIdentifier,
                bool broadcast, bool invokeLocal);

    PluginReceiveResult OnReceive(Packet* packet) override;

    // The frame of a signal up to its payload (identifier, frame kind, slot name, alignment):
    // the payload's bits follow.
    static void WriteSignalHeader(BitStream& frame, const char* sharedIdentifier);

private:
    struct Handler {
        SlotFunction function = nullptr;
        ContextSlotFunction method = nullptr;
        void* context = nullptr;
        int priority = 0;

        bool operator==(const Handler& other) const {
            return function == other.function && method == other.method && context == other.context;
        }
    };
    void Register(const char* sharedIdentifier, const Handler& handler);
    void Unregister(const char* sharedIdentifier, const Handler& handler);
    void Invoke(const std::string& name, BitStream& payload, Packet& packet);

    std::unordered_map<std::string, std::vector<Handler>> mSlots;
    std::string mLastUnknownSlot;  // for the next line of mUnknownSlotLog
    LogRateLimiter mUnknownSlotLog{10000, [this](uint64_t sender, uint32_t count) { LogUnknownSlot(sender, count); }};
    LogRateLimiter mMalformedLog{10000, &LogMalformed};

    void LogUnknownSlot(uint64_t sender, uint32_t count) const;
    static void LogMalformed(uint64_t sender, uint32_t count);
};

}  // namespace RakNet
