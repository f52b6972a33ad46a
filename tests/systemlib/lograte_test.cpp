// Log lines about outside senders: a few per sender and window with the count of what it did, a
// table that a flood of new senders cannot grow, and texts that cannot start a line of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "systemlib/lograte.h"
#include "systemlib/logtext.h"
#include "systemlib/peerlog.h"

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

// A flood of new senders neither grows the table nor pushes out the senders in their window
// (each would write a line of its own then): past those followed, one line a window counts the
// rest, and no event goes untold.
TEST(LogRateLimiter, PastTheSendersFollowedOneLineAWindowCountsTheRest) {
    std::vector<Line> lines;
    std::vector<uint32_t> others;
    LogRateLimiter limiter(
        1000, [&](uint64_t sender, uint32_t count) { lines.emplace_back(sender, count); }, 4);
    limiter.SetOverflowReport([&](uint32_t events) { others.push_back(events); });
    for (uint64_t t = 0; t < 3; ++t) limiter.Count(1, t);
    for (uint64_t sender = 2; sender < 100; ++sender) EXPECT_EQ(limiter.Count(sender, 10 + sender), sender < 5);
    EXPECT_EQ(limiter.SenderCount(), 4u);
    EXPECT_EQ(lines, (std::vector<Line>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_TRUE(others.empty());
    // Once the window has passed: the first sender's two, and one line for the 95 others.
    limiter.Flush(1200);
    EXPECT_EQ(lines.back(), Line(1, 2));
    EXPECT_EQ(others, std::vector<uint32_t>{95});
    // The senders silent for their window made room for new ones.
    EXPECT_TRUE(limiter.Follows(500, 1300));
    EXPECT_TRUE(limiter.Count(500, 1300));

    // Without a report of its owner's, the limiter's own line tells the count.
    testsupport::LogCapture log;
    LogRateLimiter plain(1000, [](uint64_t, uint32_t) {}, 1);
    for (uint64_t sender = 1; sender <= 3; ++sender) plain.Count(sender, sender);
    EXPECT_EQ(plain.NextFlush(), 1001u);  // the first sender's window ends
    plain.Flush(1002);
    EXPECT_TRUE(log.Contains("[Log] 2 more event(s) within 1 s came from senders past the 1 whose lines this log follows"));
}

TEST(LogRateLimiter, ABurstReportsItsFirstEventsOfAWindowAtOnce) {
    std::vector<Line> lines;
    LogRateLimiter limiter(
        1000, [&](uint64_t sender, uint32_t count) { lines.emplace_back(sender, count); }, 16, 3);
    std::vector<bool> atOnce;
    for (uint64_t t = 0; t < 10; ++t) atOnce.push_back(limiter.Count(7, t));
    EXPECT_EQ(atOnce, (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));
    EXPECT_EQ(lines, (std::vector<Line>{{7, 1}, {7, 1}, {7, 1}}));
    // The next window starts with the seven counted ones and the event that opened it.
    EXPECT_TRUE(limiter.Count(7, 1000));
    EXPECT_EQ(lines.back(), Line(7, 8));
}

// Writes a peer's line through the limit, at the test's time.
void Write(PeerLogLimiter& limiter, PeerName peer, uint64_t now, const char* format, ...) GLR_PRINTF_FORMAT(4, 5);
void Write(PeerLogLimiter& limiter, PeerName peer, uint64_t now, const char* format, ...) {
    va_list args;
    va_start(args, format);
    limiter.Write(peer, LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, format, args, now);
    va_end(args);
}

TEST(PeerLog, EachPeerAndFormatHasItsOwnLimitAndTheRestIsCounted) {
    testsupport::LogCapture log;
    PeerLogLimiter limiter(1000, 2, 16);
    static constexpr const char* kVoice = "[Voice] (%s) %s: %u bytes";
    static constexpr const char* kSource = "Failed to deserialize source";
    const PeerName seven = PeerName::Identity(7);
    for (int i = 0; i < 100; ++i) Write(limiter, seven, i, kVoice, "OU_1", "hero", 10u);
    Write(limiter, seven, 100, kSource);
    Write(limiter, PeerName::Identity(8), 100, kVoice, "OU_2", "scout", 20u);
    EXPECT_EQ(log.Count("[Voice] (OU_1) hero: 10 bytes"), 2u);
    EXPECT_TRUE(log.Contains("Failed to deserialize source"));
    EXPECT_TRUE(log.Contains("[Voice] (OU_2) scout: 20 bytes"));
    EXPECT_FALSE(log.Contains("more lines like"));
    // Once the window has passed, one line tells what was not written.
    limiter.Flush(1500);
    EXPECT_EQ(log.Count("[Peer] 98 more lines like \"[Voice] (%s) %s: %u bytes\" from <7> were not logged"), 1u);
    EXPECT_EQ(log.Count("more lines like"), 1u);
    // Quiet kinds are forgotten.
    limiter.Flush(5000);
    EXPECT_EQ(limiter.KindCount(), 0u);
}

// Peers with identities of their choosing, one line each: the peers followed write theirs, one
// line counts the others'.
TEST(PeerLog, ThePeersPastThoseFollowedShareOneLine) {
    testsupport::LogCapture log;
    PeerLogLimiter limiter(1000, 2, 16);
    for (uint64_t peer = 1; peer <= 1000; ++peer)
        Write(limiter, PeerName::Identity(peer), peer / 2, "Failed to deserialize source");
    EXPECT_EQ(log.Count("Failed to deserialize source"), 16u);
    limiter.Flush(2000);
    EXPECT_EQ(log.Count("[Peer] 984 more lines of other peers within 1 s were not logged"), 1u);
    EXPECT_LE(limiter.KindCount(), 16u);
}

TEST(PeerLog, TheAddressesOfABlockShareItsLimitToo) {
    testsupport::LogCapture log;
    PeerLogLimiter limiter(1000, 2, 1024);
    static constexpr const char* kArrival = "New incoming connection %s";
    const auto write = [&](uint32_t ipv4, uint64_t now, const char* what) {
        Write(limiter, PeerName::Address(ipv4), now, kArrival, what);
    };
    // Forty addresses of 10.0.0.0/24, three lines each: the block's limit holds them all back
    // once its own is spent, and one line tells the block's count.
    for (uint32_t i = 1; i <= 40; ++i)
        for (uint64_t n = 0; n < 3; ++n) write(htonl(0x0A000000 + i), n, "x");
    EXPECT_GE(log.Count("New incoming connection x"), PeerLogLimiter::kBlockBurst / 2);
    EXPECT_LE(log.Count("New incoming connection x"), PeerLogLimiter::kBlockBurst);
    limiter.Flush(1500);
    EXPECT_EQ(log.Count("from 10.0.0.0/24 were not logged"), 1u);
    EXPECT_LE(log.Count("more lines like"), 1 + PeerLogLimiter::kBlockBurst / 2);
    // Another block has a limit of its own.
    write(htonl(0x0A000101), 1600, "y");
    EXPECT_TRUE(log.Contains("New incoming connection y"));
}

TEST(PeerLog, AScopeMakesThePeersLinesSafeAndOutsideOneLinesPassAsTheyAre) {
    testsupport::LogCapture log;
    PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "outside %s", "a\nb");
    {
        PeerLogScope scope(0xFEED);
        PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "name %s said %s", "a\nLine of its own", "c:\\x");
        uint64_t peer = 0;
        EXPECT_TRUE(PeerLogScope::Current(peer));
        EXPECT_EQ(peer, 0xFEEDu);
    }
    uint64_t none = 0;
    EXPECT_FALSE(PeerLogScope::Current(none));
    EXPECT_TRUE(log.Contains("outside a\nb"));
    // A backslash a text brought stays one: texts escaped before keep their form.
    EXPECT_TRUE(log.Contains("name a\\nLine of its own said c:\\x"));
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
