#pragma once
// What the peer counts per connection: message bytes by kind over the last second and in
// total, what waits to be sent or acknowledged, and the packet loss the link measured.
//
// User-message bytes are counted at the peer (the bytes the application sent and received);
// actual bytes are the datagrams on the wire. Messages are never resent by the peer itself:
// the link repeats what it lost, and that shows in the loss, not in the resent counter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/gettime.h"
#include "transport/packetpriority.h"

namespace RakNet {

enum RNSPerSecondMetrics {
    USER_MESSAGE_BYTES_PUSHED,
    USER_MESSAGE_BYTES_SENT,
    USER_MESSAGE_BYTES_RESENT,
    USER_MESSAGE_BYTES_RECEIVED_PROCESSED,
    USER_MESSAGE_BYTES_RECEIVED_IGNORED,
    ACTUAL_BYTES_SENT,
    ACTUAL_BYTES_RECEIVED,
    RNS_PER_SECOND_METRICS_COUNT
};

struct RakNetStatistics {
    uint64_t valueOverLastSecond[RNS_PER_SECOND_METRICS_COUNT] = {};
    uint64_t runningTotal[RNS_PER_SECOND_METRICS_COUNT] = {};
    TimeUS connectionStartTime = 0;
    // Whether the link holds queued bytes back (its reliable window is full, or the host caps
    // its upstream), and how many bytes wait because of it.
    bool isLimitedByCongestionControl = false;
    uint64_t BPSLimitByCongestionControl = 0;
    bool isLimitedByOutgoingBandwidthLimit = false;
    uint64_t BPSLimitByOutgoingBandwidthLimit = 0;
    uint32_t messageInSendBuffer[NUMBER_OF_PRIORITIES] = {};
    double bytesInSendBuffer[NUMBER_OF_PRIORITIES] = {};
    uint32_t messagesInResendBuffer = 0;
    uint64_t bytesInResendBuffer = 0;
    float packetlossLastSecond = 0.0f;  // a fraction, 0 to 1
    float packetlossTotal = 0.0f;

    // Adds another connection's counters (sums; the loss becomes the larger one).
    RakNetStatistics& operator+=(const RakNetStatistics& other);
};

// The statistics as text lines: verbosity 0 gives the per-second rates, 1 adds the totals and
// the buffers.
std::string StatisticsToString(const RakNetStatistics& stats, int verbosityLevel);
// The same into a caller's buffer of bufferSize bytes (cut to fit, always terminated).
void StatisticsToString(const RakNetStatistics* stats, char* buffer, size_t bufferSize, int verbosityLevel);

}  // namespace RakNet
