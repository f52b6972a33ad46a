// Log lines about outside senders: one per sender and window with the count of what it did, a
// table that a flood of new senders cannot grow, and texts that cannot start a line of their own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "systemlib/lograte.h"
#include "systemlib/logtext.h"

namespace {

using Line = std::pair<uint64_t, uint32_t>;

TEST(LogRateLimiter, ReportsASendersFirstEventAtOnceAndTheRestOncePerWindow) {
    std::vector<Line> lines;
    LogRateLimiter limiter(1000, [&](uint64_t sender, uint32_t count) { lines.emplace_back(sender, count); });
    for (uint64_t t = 0; t < 1000; t += 10) limiter.Count(7, t);
    limiter.Count(8, 500);
    EXPECT_EQ(lines, (std::vector<Line>{{7, 1}, {8, 1}}));
    // The window's other 99 events come with the first event after it ...
    limiter.Count(7, 1000);
    EXPECT_EQ(lines.back(), Line(7, 100));
    // ... or with a flush once it has passed (a flush looks at most every quarter window); a
    // sender silent for a whole window is forgotten.
    limiter.Count(7, 1100);
    limiter.Flush(1999);
    EXPECT_EQ(lines.size(), 3u);
    limiter.Flush(2250);
    EXPECT_EQ(lines.back(), Line(7, 1));
    limiter.Flush(5000);
    EXPECT_EQ(limiter.SenderCount(), 0u);
    EXPECT_EQ(lines.size(), 4u);
}

TEST(LogRateLimiter, AFloodOfNewSendersKeepsTheTableBoundedAndLosesNoCount) {
    std::vector<Line> lines;
    LogRateLimiter limiter(
        1000, [&](uint64_t sender, uint32_t count) { lines.emplace_back(sender, count); }, 4);
    limiter.Count(1, 0);
    limiter.Count(1, 1);
    limiter.Count(1, 2);
    for (uint64_t sender = 2; sender < 100; ++sender) limiter.Count(sender, 10 + sender);
    EXPECT_LE(limiter.SenderCount(), 4u);
    uint32_t ofFirst = 0;
    for (const Line& line : lines)
        if (line.first == 1) ofFirst += line.second;
    EXPECT_EQ(ofFirst, 3u);  // the evicted sender's two pending events were reported
}

TEST(LogText, EscapesWhatCouldStartOrForgeALine) {
    const struct {
        std::string text;
        const char* logged;
    } cases[] = {
        {"hero", "hero"},
        {"a\nClient authenticated: (OU_x)", "a\\nClient authenticated: (OU_x)"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1B del\\x7F"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogText(c.text), c.logged) << c.logged;
}

}  // namespace
