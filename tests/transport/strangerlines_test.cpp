// The lines about strangers stay bounded in all, whatever the number of sources: the sources the
// lines follow get lines of their own, and one line a window counts the rest, so that a flood
// from thousands of networks writes about as much as one from a thousand.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "transport/admission/fairshare.h"
#include "transport/admission/strangerlines.h"

using namespace RakNet;

namespace strangerlinestest {

// The n-th source of a flood, one /24 block each: 10.x.y.1.
Source FloodSource(uint32_t n) { return NetworkSource(htonl(0x0A000001u + (n << 8))); }

// The bytes the log and the console each get for a line, as the gate writes its dropped links:
// the time prefix, the text and the line feed.
size_t LineBytes(const std::string& who, uint32_t events) {
    char text[200];
    return 12 + std::snprintf(text, sizeof text, "Dropped %u unanswered links from %s", events, who.c_str()) + 1;
}

TEST(StrangerLines, ManySourcesMakeBoundedLinesAndEveryEventIsTold) {
    const struct {
        uint32_t sources;
        uint64_t windowMs;
    } cases[] = {{100, 60000}, {1024, 60000}, {5000, 60000}, {5000, 10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sources) + " sources, " + std::to_string(c.windowMs) + " ms");
        uint64_t now = 0;
        std::map<uint64_t, size_t> linesOfWindow;  // by the window the line was written in
        std::map<uint64_t, size_t> bytesOfWindow;
        std::map<std::string, uint32_t> toldOf;
        SourceLines lines(c.windowMs, [&](const std::string& who, uint32_t events) {
            ++linesOfWindow[now / c.windowMs];
            bytesOfWindow[now / c.windowMs] += LineBytes(who, events);
            toldOf[who] += events;
        });
        // Each source asks ten times a window, for three windows; the flush runs as the peer's
        // loop runs it, between the rounds.
        constexpr int kWindows = 3;
        constexpr int kRoundsPerWindow = 10;
        uint64_t events = 0;
        for (int round = 0; round < kWindows * kRoundsPerWindow; ++round) {
            now = round * c.windowMs / kRoundsPerWindow;
            for (uint32_t n = 0; n < c.sources; ++n) lines.Count(FloodSource(n), now + n * 50 / c.sources);
            events += c.sources;
            now += 50;
            lines.Flush(now);
        }
        now = (kWindows + 1) * c.windowMs;
        lines.Flush(now);
        now += c.windowMs;
        lines.Flush(now);

        uint64_t told = 0;
        for (const auto& [who, count] : toldOf) told += count;
        EXPECT_EQ(told, events) << "every event is told";
        EXPECT_EQ(lines.NextFlush(), UINT64_MAX) << "nothing is left held";
        // The sources followed each write their first line and a line of their counts; past
        // them, one line a window counts the rest.
        for (const auto& [window, count] : linesOfWindow) {
            EXPECT_LE(count, 2 * lines.Followed() + 2) << "window " << window;
            EXPECT_LE(bytesOfWindow[window] * 1000 / c.windowMs, 4096u) << "bytes a second, window " << window;
        }
        if (c.sources <= lines.Followed()) {
            EXPECT_EQ(toldOf.size(), c.sources) << "each source named, and nothing else";
            EXPECT_EQ(toldOf.count(SourceLines::kOtherSources), 0u);
        } else {
            EXPECT_GT(toldOf[SourceLines::kOtherSources], 0u);
        }
    }
}

// The addresses past those followed are still told by their block where its line is written,
// so that many addresses of a few networks name those networks, not "other sources".
TEST(StrangerLines, AddressesPastThoseFollowedAreToldByTheirBlock) {
    std::map<std::string, uint32_t> toldOf;
    SourceLines lines(60000, [&](const std::string& who, uint32_t events) { toldOf[who] += events; });
    // 4,000 addresses of sixteen blocks (10.9.b.x), more than the lines follow.
    for (uint32_t i = 0; i < 4000; ++i)
        lines.Count(NetworkSource(htonl(0x0A090000u + ((i % 16) << 8) + 1 + i / 16)), i);
    ASSERT_LT(lines.Followed(), 4000u);
    lines.Flush(70000);
    EXPECT_EQ(toldOf.count(SourceLines::kOtherSources), 0u);
    EXPECT_EQ(toldOf.size(), 16 * (SourceLines::kAddressesPerBlock + 1));
    for (uint32_t b = 0; b < 16; ++b)
        EXPECT_EQ(toldOf["10.9." + std::to_string(b) + ".0/24"], 250 - SourceLines::kAddressesPerBlock) << b;
}

}  // namespace strangerlinestest
