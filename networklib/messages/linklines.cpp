/*
 * Decides at a connection's arrival whether its lines are written at once, which leaves no record
 * in mLinks, or held in a record there until its fate is known. BecamePlayer writes the held
 * lines; Ended and Flush drop them and add one to the source's count in mUntold. The times given
 * to Arrived, Ended and Flush are compared with one another, so they must come from one clock.
 */
#include "networklib/messages/linklines.h"

#include <algorithm>

#include "systemlib/logger.h"
#include "systemlib/logtext.h"

namespace {

constexpr uint64_t kUntoldWindowMs = 60000;

}  // namespace

cLinkLines::cLinkLines() : mUntold(kUntoldWindowMs, &LogUntold) {}

void cLinkLines::Arrived(const RakNet::RakNetGUID& guid, const RakNet::Source& source, uint64_t nowMs) {
    // A guid that arrives again starts afresh; lines still held under it are dropped without being
    // counted.
    mLinks.erase(guid.g);
    // The window restarts with the first arrival at least 10 s after its start. With one begun at
    // 20 s, eight arrivals are told, a ninth at 29 s is held, and one at 32 s opens a new window
    // and is told.
    if (nowMs - mWindowStart >= kWindowMs) {
        mWindowStart = nowMs;
        mTold = 0;
    }
    if (mTold < kToldPerWindow) {
        ++mTold;
        return;
    }
    if (mLinks.size() >= kMostHeld) return;
    mLinks[guid.g] = Link{source, nowMs, {}, 0};
}

void cLinkLines::Hold(uint64_t link, int level, uint32_t channels, const char* line) {
    const auto held = mLinks.find(link);
    if (held == mLinks.end()) return;
    Link& of = held->second;
    if (of.lines.size() >= kHeldLines) {
        ++of.unheld;
        return;
    }
    std::string text(line);
    if (text.size() > kHeldLineLength) text.resize(kHeldLineLength);
    of.lines.push_back(Line{level, channels, std::move(text)});
}

void cLinkLines::BecamePlayer(const RakNet::RakNetGUID& guid) {
    const auto held = mLinks.find(guid.g);
    if (held == mLinks.end()) return;
    // Taken out of the map first, so that Holds already answers no for this link while its lines
    // are written.
    const Link link = std::move(held->second);
    mLinks.erase(held);
    // Its lines came while the connection was a stranger: escaped like every peer line.
    for (const Line& line : link.lines) LOG(line.level, line.channels, "%s", LogLineText(line.text).c_str());
    if (link.unheld != 0)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Peer] %u more lines about <%s> before it was a player were not logged",
            link.unheld, guid.ToString().c_str());
}

void cLinkLines::Ended(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    const auto held = mLinks.find(guid.g);
    if (held == mLinks.end()) return;
    // Copied before the erase destroys the record it lies in.
    const RakNet::Source source = held->second.source;
    mLinks.erase(held);
    mUntold.Count(source, nowMs);
}

void cLinkLines::Flush(uint64_t nowMs) {
    for (auto it = mLinks.begin(); it != mLinks.end();) {
        // The age counts from Arrived; Hold does not renew it.
        if (nowMs - it->second.sinceMs < kForgetMs) {
            ++it;
            continue;
        }
        mUntold.Count(it->second.source, nowMs);
        it = mLinks.erase(it);
    }
    // Comes after the loop, so that the links forgotten just now are counted before the windows
    // are told.
    mUntold.Flush(nowMs);
}

void cLinkLines::LogUntold(const std::string& from, uint32_t count) {
    // A stranger line, whatever connection's message it comes with; short, as the lines of a
    // thousand sources must stay within the strangers' few kilobytes a second.
    NetLinkScope nobody(nullptr, 0);
    NET_LOG("%u connection(s) from %s ended before joining (lines not logged)", count, from.c_str());
}
