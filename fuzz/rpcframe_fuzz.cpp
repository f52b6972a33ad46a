// The frame of a remote-call signal (RPC4) as a peer receives it from another: the frame kind,
// the slot name and the payload after it. Input: the message after its identifier byte.
// Promises: a handler's payload lies within the message and starts on a byte boundary after the
// slot name; unknown slots and malformed frames reach no handler.
#include <vector>

#include "fuzz_input.h"
#include "transport/bitstream.h"
#include "transport/messageidentifiers.h"
#include "transport/packet.h"
#include "transport/rpc4.h"

using namespace RakNet;

namespace {

const uint8_t* gMessage = nullptr;
size_t gMessageSize = 0;
int gCalls = 0;

void OnSlot(BitStream* payload, Packet* packet) {
    ++gCalls;
    FUZZ_CHECK(packet->data == gMessage);
    FUZZ_CHECK(payload->GetNumberOfBitsUsed() % 8 == 0);
    FUZZ_CHECK(payload->GetData() >= gMessage + 4 &&
               payload->GetData() + payload->GetNumberOfBytesUsed() == gMessage + gMessageSize);
}

RPC4& Plugin() {
    static RPC4* rpc = [] {
        auto* made = new RPC4;
        const char names[] = "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWX";
        for (const char name : std::string(names)) made->RegisterSlot(std::string(1, name).c_str(), &OnSlot, 0);
        return made;
    }();
    return *rpc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size);
    message.insert(message.begin(), ID_RPC_SIGNAL);
    gMessage = message.data();
    gMessageSize = message.size();
    gCalls = 0;
    Packet packet;
    packet.data = message.data();
    packet.length = static_cast<uint32_t>(message.size());
    packet.bitSize = static_cast<BitSize_t>(message.size() * 8);
    FUZZ_CHECK(Plugin().OnReceive(&packet) == RR_STOP_PROCESSING_AND_DEALLOCATE);
    FUZZ_CHECK(gCalls <= 1);
    return 0;
}
