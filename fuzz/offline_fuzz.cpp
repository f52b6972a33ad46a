// Unconnected pings and pongs, and the cookies for requests to open a link, as any peer reads
// every datagram of its socket before the link layer. Input: the datagram.
// Promises: a pong's response lies within the datagram; a ping read whole is written back to a
// ping that reads the same; a cookie read is written back to the same bytes.
#include "fuzz_input.h"
#include "transport/offlinemessages.h"

using namespace RakNet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    offline::Cookie cookie;
    if (offline::ParseCookie(data, size, cookie))
        FUZZ_CHECK(offline::WriteCookie(cookie) == std::vector<uint8_t>(data, data + size));
    offline::Ping ping;
    offline::Pong pong;
    switch (offline::Parse(data, size, ping, pong)) {
        case offline::Kind::kPing: {
            const std::vector<uint8_t> written = offline::WritePing(ping);
            offline::Ping again;
            FUZZ_CHECK(offline::Parse(written.data(), written.size(), again, pong) == offline::Kind::kPing);
            FUZZ_CHECK(again.id == ping.id && again.time == ping.time && again.sender == ping.sender &&
                       again.wantsResponse == ping.wantsResponse);
            break;
        }
        case offline::Kind::kPong:
            FUZZ_CHECK(pong.response >= data && pong.response + pong.responseLength == data + size);
            break;
        default:
            break;
    }
    return 0;
}
