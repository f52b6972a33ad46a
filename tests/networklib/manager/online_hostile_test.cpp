// An online host under the attacks on its token checks that kept players out: links reopening
// with bogus tokens from a few blocks or from a pool of many, while the account service takes its
// time or refuses every connection. Players trying again as the sample's client does get in, the
// service is asked no more than the checks' room and rate let, and the log stays within the
// strangers' bound.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "online_admission_fixture.h"

namespace onlineadmissiontest {
namespace {

// The bytes a second the log took of its lines since it was cleared, each line as the log file
// holds it, with its time stamp.
double LogBytesPerSecond(const testsupport::LogCapture& log, double seconds) {
    size_t bytes = 0;
    for (const std::string& line : log.Texts()) bytes += line.size() + sizeof "[00:00:00]: ";
    return bytes / seconds;
}

// The addresses of /24 blocks, one from each block in turn: address n is host 1 + n / blocks of
// block n % blocks (127.20.0.0/24 on).
std::vector<std::string> BlockPool(int blocks, int perBlock) {
    std::vector<std::string> pool;
    for (int n = 0; n < blocks * perBlock; ++n) {
        const int block = n % blocks;
        pool.push_back("127." + std::to_string(20 + block / 250) + "." + std::to_string(block % 250) + "." +
                       std::to_string(1 + n / blocks));
    }
    return pool;
}

std::vector<std::string> PlayerAddresses(int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back("127.0.21" + std::to_string(i) + ".1");
    return addresses;
}

std::vector<std::string> PlayerTokens(int count) {
    std::vector<std::string> tokens;
    for (int i = 0; i < count; ++i) tokens.push_back("gst-p" + std::to_string(i));
    return tokens;
}

// The service's answers: a bogus token refused after bogusMs, each player's confirmed after
// playerMs.
std::string Answers(int players, int bogusMs, int playerMs) {
    std::string answers = For("gst-bogus", Reply(200, R"({"Error": true, "ErrorCode": "E_INVALID_TOKEN"})", bogusMs));
    for (int i = 0; i < players; ++i)
        answers +=
            "," +
            For("gst-p" + std::to_string(i),
                Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_p)" + std::to_string(i) + R"("})",
                      playerMs));
    return R"({"paths": {"/login/TokenPurpose": [)" + answers + "]}}";
}

// A port of 127.0.0.1 where nothing listens: connections to it are refused.
int RefusingPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

class OnlineHostile : public OnlineAdmission {
protected:
    // Runs the host, the attack and the players for the span (untilDone: or until every player is
    // done).
    void Run(ReopenedLinks& attack, RetryingPlayers& players, std::chrono::milliseconds span, bool untilDone) {
        webtest::PumpUntil(
            [&] {
                Frame();
                attack.Step();
                players.Step();
                mostInFlight = std::max(mostInFlight, GetAccountClient().GetCommunication().GetValidationsInFlight());
            },
            [&] { return untilDone && players.Done(); }, span);
    }
    void EndHost() {
        net->ShutdownNetwork(false);
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        // The checks still running answer into nothing.
        ASSERT_TRUE(Pump([] { return GetAccountClient().GetCommunication().GetValidationsInFlight() == 0; }));
    }

    size_t mostInFlight = 0;
};

// The attack that kept players out: an account service that takes three seconds to refuse a token,
// six free player slots, and links from a few /24 blocks, one each, opened again and introduced
// with a bogus token as soon as the host closes them. Four players arriving meanwhile, each trying
// again when told to (after 1, 2, 4 s..., as the sample does), are told nothing else: against eight
// blocks all get in within seconds (against fifty, whose links here come again seconds apart, they
// may still wait in line behind them); the service is never asked about more tokens at once than
// the checks' room, nor faster than their rate; and the lines of the links that never became
// players stay within 4 KB a second, however many blocks.
// (Under the thread sanitizer the links come again too slowly to be this attack.)
#if !defined(__SANITIZE_THREAD__)
TEST_F(OnlineHostile, AFewBlocksReopeningLinksKeepNoPlayerOutNorFloodTheServiceOrTheLog) {
    constexpr int kPlayers = 4;
    const struct {
        int blocks;
        std::chrono::seconds attack;
        bool allIn;  // every player gets in meanwhile
    } cases[] = {{8, std::chrono::seconds(12), true}, {50, std::chrono::seconds(5), false}};
    for (const auto& [blocks, kAttack, allIn] : cases) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        Service().Script(Answers(kPlayers, 3000, 0));
        Service().ClearRequests();
        // Six players' slots free: the host's own player takes the seventh.
        nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 7\n", "");
        Host();
        std::vector<std::string> addresses;
        for (int i = 0; i < blocks; ++i) addresses.push_back("127.0." + std::to_string(100 + i) + ".1");
        const uint16_t port = net->GetGameInfo().mHostAddress.GetPort();
        ReopenedLinks attack(addresses, port);
        RetryingPlayers players(PlayerAddresses(kPlayers), PlayerTokens(kPlayers), port);
        const auto start = std::chrono::steady_clock::now();
        log.Clear();
        mostInFlight = 0;
        Run(attack, players, kAttack, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int i = 0; i < kPlayers; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(players.players[i].admitted || !allIn);
            EXPECT_EQ(players.players[i].refusal, 0);
            EXPECT_EQ(net->GetClientObjectByUserID("QU_p" + std::to_string(i)) != nullptr, players.players[i].admitted);
        }
        // Each player's own lines, held while it was a stranger, are there.
        EXPECT_EQ(log.Count("Client connected from 127.0.21"), players.Admitted());
        EXPECT_LE(mostInFlight, cTokenWait::kChecksAtOnce);
        const size_t requests = Requests("/login/TokenPurpose").size();
        EXPECT_LE(requests, cTokenWait::kChecksPerSecond * (seconds + 1));
        EXPECT_LE(LogBytesPerSecond(log, seconds), 4096.0);
        std::printf(
            "%d blocks: %zu of %d players in, %d links opened, %zu token checks (%.1f/s), %.0f bytes of "
            "log/s in %.1f s\n",
            blocks, players.Admitted(), kPlayers, attack.Opened(), requests, requests / seconds,
            LogBytesPerSecond(log, seconds), seconds);
        EndHost();
    }
}
#endif

// With the account service refusing every connection, each check fails at once and its player is
// told to try again; the line of each failed request ("CURL ERROR ...") is one of its link's lines,
// so that thirty links reopening as fast as they are told keep the log within the strangers' 4 KB
// a second.
TEST_F(OnlineHostile, ChecksAgainstADeadServiceKeepTheLogWithinTheStrangersBound) {
    GetWebServiceSettings().loginURL = "https://127.0.0.1:" + std::to_string(RefusingPort());
    GetAccountClient().RemakeCommunication();
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 7\n", "");
    Host();
    const uint16_t port = net->GetGameInfo().mHostAddress.GetPort();
    ReopenedLinks attack(30, BlockPool(30, 1), port, {});
    log.Clear();
    const auto start = std::chrono::steady_clock::now();
    // Three links' worth of openings each, however slowly a loaded or instrumented build turns.
    webtest::PumpUntil(
        [&] {
            Frame();
            attack.Step();
        },
        [&] { return attack.Opened() >= 90; }, std::chrono::seconds(30));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t failures = log.Count("[ValidateGameSessionTokenResponse] Network Failure (0)");
    std::printf("%d links opened, %zu failed checks logged, %zu CURL lines, %.0f bytes of log/s in %.1f s\n",
                attack.Opened(), failures, log.Count("CURL ERROR"), LogBytesPerSecond(log, seconds), seconds);
    EXPECT_GE(attack.Opened(), 90);
    EXPECT_LE(LogBytesPerSecond(log, seconds), 4096.0);
    // A failed check's line comes with its link's own lines, and only with them.
    EXPECT_EQ(log.Count("CURL ERROR: (127.0.0.1:"), failures);
    EXPECT_TRUE(log.Contains("ended before joining (lines not logged)"));
}

class RotatingSources : public OnlineHostile {
protected:
    struct Shape {
        int blocks;
        size_t links;
        ReopenedLinks::Shape shape;
        const char* what;
        int serviceMs = 3000;  // the service's time over any token
    };
    // Six player slots free and three players, beside the attack: the attack runs for the lead
    // first, then the players join, each trying again as the sample's client does for 30 s from
    // its first refusal. Every player that gets in does so within those tries, at least two of the
    // three get in; the service is asked no more than the checks' room and rate let, and the log
    // takes no more than the strangers' 4 KB a second. Returns each player's tries.
    std::vector<int> Attack(const Shape& c, std::chrono::seconds lead) {
        constexpr int kPlayers = 3;
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.links) + " links " + c.what);
        Service().Script(Answers(kPlayers, c.serviceMs, c.serviceMs));
        Service().ClearRequests();
        nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 7\n", "");
        Host();
        const uint16_t port = net->GetGameInfo().mHostAddress.GetPort();
        ReopenedLinks attack(c.links, BlockPool(c.blocks, 1), port, c.shape);
        webtest::PumpUntil(
            [&] {
                Frame();
                attack.Step();
            },
            [] { return false; }, lead);
        RetryingPlayers players(PlayerAddresses(kPlayers), PlayerTokens(kPlayers), port);
        log.Clear();
        mostInFlight = 0;
        const int openedBefore = attack.Opened();
        const size_t askedBefore = Requests("/login/TokenPurpose").size();
        const auto start = std::chrono::steady_clock::now();
        Run(attack, players, std::chrono::seconds(75), true);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t asked = Requests("/login/TokenPurpose").size() - askedBefore;
        std::printf("%d blocks, %zu links %s, service %d ms: %zu of %d players in (", c.blocks, c.links, c.what,
                    c.serviceMs, players.Admitted(), kPlayers);
        for (const auto& player : players.players)
            if (player.admitted)
                std::printf(" %.1f s after %d tries", player.admittedAfter, player.tries);
            else
                std::printf(" out after %d tries", player.tries);
        std::printf(" ), %.1f links/s, %zu checks at most, %.1f asked/s, log %.0f B/s, %zu closed to make room\n",
                    (attack.Opened() - openedBefore) / seconds, mostInFlight, asked / seconds,
                    LogBytesPerSecond(log, seconds), log.Count("to make room"));
        EXPECT_GE(players.Admitted(), 2u);
        for (const auto& player : players.players) {
            EXPECT_EQ(player.refusal, 0);
            // In within 30 s of its first try, a second after the start.
            if (player.admitted) {
                EXPECT_LE(player.admittedAfter, 31.0);
            }
        }
        EXPECT_LE(mostInFlight, cTokenWait::kChecksAtOnce);
        EXPECT_LE(asked, cTokenWait::kChecksPerSecond * (seconds + 1));
        EXPECT_LE(LogBytesPerSecond(log, seconds), 4096.0);
        EndHost();
        std::vector<int> tries;
        for (const auto& player : players.players) tries.push_back(player.tries);
        return tries;
    }
};

// The hardest shape in small: sixty links, more than the checks' room, each reopened as soon as
// the host closes it from the next address of a pool of a hundred /24 blocks, beside three
// players, with a service that refuses in a second. Each address comes again seconds after it was
// told to try again, as a player would; the players wait in line behind the links there before
// them and get in on their first try. (Under the thread sanitizer the links come again too slowly
// to be this attack.)
#if !defined(__SANITIZE_THREAD__)
TEST_F(RotatingSources, LinksFromAHundredBlocksComingAgainKeepNoPlayerOutOfTheChecks) {
    const std::vector<int> tries =
        Attack({100, 60, {true, false, {}, {}}, "reopening at once", 1000}, std::chrono::seconds(3));
    EXPECT_EQ(tries, std::vector<int>(3, 1));
}
#endif

// By hand, for its figures (minutes of wall time): links each reopened from the next address of a
// pool of /24 blocks and introduced with a bogus token, the service answering every token in 3 s
// (10 s in one shape); links that come again each 3 s; attackers that, told to try again, wait a
// second and come again from the same address as a player does; attackers that have each new
// address told to try again before using it; and primers whose told addresses holders use.
TEST_F(RotatingSources, DISABLED_RotatingSourcesLetPlayersInWithinTheSamplesTries) {
    using std::chrono::milliseconds;
    const Shape cases[] = {
        {40, 6, {true, false, {}, {}}, "reopening at once"},
        {200, 6, {true, false, {}, {}}, "reopening at once"},
        {200, 20, {true, false, {}, {}}, "reopening at once"},
        {1000, 60, {true, false, {}, {}}, "reopening at once"},
        {200, 6, {true, false, {}, {}}, "reopening at once", 10000},
        {40, 6, {true, false, milliseconds(3000), {}}, "each every 3 s"},
        {200, 6, {true, false, milliseconds(3000), {}}, "each every 3 s"},
        {40, 12, {true, true, {}, {}}, "waiting a second when told"},
        {200, 12, {true, true, {}, {}}, "waiting a second when told"},
        {200, 24, {true, true, {}, milliseconds(300)}, "told on each address first"},
        {2000, 24, {true, true, {}, milliseconds(300)}, "told on each address first"},
        {2000, 60, {true, true, {}, milliseconds(1000)}, "told on each address first"},
        {1000, 30, {true, false, {}, {}, 24}, "as 6 holders of addresses 24 primers had told"},
    };
    for (const Shape& c : cases) Attack(c, std::chrono::seconds(10));
}

}  // namespace
}  // namespace onlineadmissiontest
