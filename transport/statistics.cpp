/*
 * Merges the counters of several connections into one record and renders a record as text. The
 * overload returning a string builds the report line by line, and the buffer overload calls it and
 * copies what fits, so both give the same wording.
 */
#include "transport/statistics.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace RakNet {

RakNetStatistics& RakNetStatistics::operator+=(const RakNetStatistics& other) {
    for (int i = 0; i < RNS_PER_SECOND_METRICS_COUNT; ++i) {
        valueOverLastSecond[i] += other.valueOverLastSecond[i];
        runningTotal[i] += other.runningTotal[i];
    }
    // A start time of 0 means none is known and must not win as the earliest: 0 with 500 gives
    // 500, 800 with 500 gives 500, and 800 with 0 stays 800.
    if (connectionStartTime == 0 || (other.connectionStartTime != 0 && other.connectionStartTime < connectionStartTime))
        connectionStartTime = other.connectionStartTime;
    isLimitedByCongestionControl |= other.isLimitedByCongestionControl;
    BPSLimitByCongestionControl += other.BPSLimitByCongestionControl;
    isLimitedByOutgoingBandwidthLimit |= other.isLimitedByOutgoingBandwidthLimit;
    BPSLimitByOutgoingBandwidthLimit += other.BPSLimitByOutgoingBandwidthLimit;
    for (int i = 0; i < NUMBER_OF_PRIORITIES; ++i) {
        messageInSendBuffer[i] += other.messageInSendBuffer[i];
        bytesInSendBuffer[i] += other.bytesInSendBuffer[i];
    }
    messagesInResendBuffer += other.messagesInResendBuffer;
    bytesInResendBuffer += other.bytesInResendBuffer;
    // Loss is a fraction, so a sum over connections could pass 1; 0.02 with 0.10 gives 0.10.
    packetlossLastSecond = std::max(packetlossLastSecond, other.packetlossLastSecond);
    packetlossTotal = std::max(packetlossTotal, other.packetlossTotal);
    return *this;
}

std::string StatisticsToString(const RakNetStatistics& s, int verbosityLevel) {
    // One buffer serves every line in turn. snprintf cuts a line at 159 characters, and a cut line
    // would lose its newline and run into the next.
    char line[160];
    std::string text;
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    add("Bytes per second sent     %" PRIu64 "\n", s.valueOverLastSecond[ACTUAL_BYTES_SENT]);
    add("Bytes per second received %" PRIu64 "\n", s.valueOverLastSecond[ACTUAL_BYTES_RECEIVED]);
    add("Current packetloss        %.1f%%\n", s.packetlossLastSecond * 100.0f);
    if (verbosityLevel < 1) return text;
    add("Message bytes pushed      %" PRIu64 "\n", s.runningTotal[USER_MESSAGE_BYTES_PUSHED]);
    add("Message bytes sent        %" PRIu64 "\n", s.runningTotal[USER_MESSAGE_BYTES_SENT]);
    add("Message bytes received    %" PRIu64 "\n", s.runningTotal[USER_MESSAGE_BYTES_RECEIVED_PROCESSED]);
    add("Message bytes ignored     %" PRIu64 "\n", s.runningTotal[USER_MESSAGE_BYTES_RECEIVED_IGNORED]);
    add("Total bytes sent          %" PRIu64 "\n", s.runningTotal[ACTUAL_BYTES_SENT]);
    add("Total bytes received      %" PRIu64 "\n", s.runningTotal[ACTUAL_BYTES_RECEIVED]);
    uint32_t queued = 0;
    for (uint32_t n : s.messageInSendBuffer) queued += n;
    add("Messages waiting to send  %" PRIu32 "\n", queued);
    add("Messages awaiting ack     %" PRIu32 " (%" PRIu64 " bytes)\n", s.messagesInResendBuffer, s.bytesInResendBuffer);
    add("Average packetloss        %.1f%%\n", s.packetlossTotal * 100.0f);
    // Times are in microseconds, and the division drops the remainder: 5,400,000 shows as 5 s. An
    // unknown start shows 0 instead of the whole clock reading.
    add("Elapsed connection time   %" PRIu64 " s\n",
        s.connectionStartTime ? (GetTimeUS() - s.connectionStartTime) / 1000000 : uint64_t{0});
    return text;
}

void StatisticsToString(const RakNetStatistics* stats, char* buffer, size_t bufferSize, int verbosityLevel) {
    if (!buffer || bufferSize == 0) return;
    // Terminated before the null check, so a caller without statistics gets an empty string and
    // not old buffer contents.
    buffer[0] = '\0';
    if (!stats) return;
    const std::string text = StatisticsToString(*stats, verbosityLevel);
    // One byte is held back for the terminator: a buffer of 10 takes at most 9 characters.
    const size_t n = std::min(text.size(), bufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace RakNet
