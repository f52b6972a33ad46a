// The store stand-in's settings and its tickets: who exists, who is in which group, and which
// tickets the store accepts for which game server.
#include <gtest/gtest.h>

#include "platform/store/storeworld.h"
#include "systemlib/storeplatform.h"

namespace {

constexpr uint64_t kAda = 76561190000000001ull;
constexpr uint64_t kServer = 90071992547410001ull;

class StoreWorldTest : public ::testing::Test {
protected:
    // The settings text is untidy on purpose: the friends list mixes commas and spaces and has a
    // stray "x", which is skipped, and one user section has no number for an id. The clock reads
    // the member now, so a test moves time by changing it.
    StoreWorldTest() {
        world.LoadText("[STORE]\nsecret = s3cret\nticket_lifetime = 30\n[USER." + std::to_string(kAda) +
                       "]\nname = Ada\nfriends = 2, 3 x 4\n[GROUP.55]\nmembers = 9\nofficers = " +
                       std::to_string(kAda) + "\n[USER.abc]\nname = nobody\n");
        world.SetClock([this] { return now; });
    }
    // The user, nonce and issue time that the check hands back are dropped; only the verdict is
    // compared.
    StoreWorld::TicketCheck Check(const std::vector<uint8_t>& ticket, uint64_t server = kServer,
                                  uint32_t app = kStoreAppId) {
        uint64_t user = 0;
        std::string nonce;
        int64_t issued = 0;
        return world.CheckTicket(ticket.data(), ticket.size(), server, app, user, nonce, issued);
    }
    std::vector<uint8_t> Ticket() {
        std::vector<uint8_t> ticket(StoreWorld::kTicketSize);
        // Shrinks the buffer to the bytes written, so a refused ticket, for which 0 is returned,
        // ends up empty.
        ticket.resize(world.MakeTicket(kAda, kServer, kStoreAppId, ticket.data(), ticket.size()));
        return ticket;
    }

    StoreWorld world;
    int64_t now = 1'900'000'000;
};

TEST_F(StoreWorldTest, UsersFriendsAndGroupsComeFromTheSettings) {
    EXPECT_EQ(world.GetUserName(kAda), "Ada");
    EXPECT_EQ(world.GetFriends(kAda), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_TRUE(world.IsGroupOfficer(kAda, 55));
    EXPECT_TRUE(world.IsGroupMember(kAda, 55));  // officers are members
    EXPECT_TRUE(world.IsGroupMember(9, 55));
    EXPECT_FALSE(world.IsGroupOfficer(9, 55));
    // The section "USER.abc" must not be taken for a user with id 0.
    EXPECT_FALSE(world.HasUser(0));
}

TEST_F(StoreWorldTest, ATicketHoldsOnlyForItsServerItsProductAndItsTime) {
    const std::vector<uint8_t> ticket = Ticket();
    ASSERT_EQ(ticket.size(), StoreWorld::kTicketSize);
    EXPECT_EQ(Check(ticket), StoreWorld::TicketCheck::kValid);
    EXPECT_EQ(Check(ticket, kServer + 1), StoreWorld::TicketCheck::kOtherServer);
    EXPECT_EQ(Check(ticket, kServer, kStoreAppId + 1), StoreWorld::TicketCheck::kOtherApp);
    // A ticket one byte short is rejected for its size, a different verdict from that for changed
    // bytes.
    std::vector<uint8_t> cut(ticket.begin(), ticket.end() - 1);
    EXPECT_EQ(Check(cut), StoreWorld::TicketCheck::kMalformed);
    // Flips one bit near the start, further in and in the last byte, since the signature has to
    // cover the whole ticket.
    for (size_t at : {size_t{1}, size_t{20}, ticket.size() - 1}) {
        std::vector<uint8_t> tampered = ticket;
        tampered[at] ^= 1;
        EXPECT_EQ(Check(tampered), StoreWorld::TicketCheck::kBadSignature) << at;
    }
    // The lifetime is 30 seconds, so 31 is just past it. Going back 62 puts the clock 31 seconds
    // before the issue time, which is refused in the same way.
    now += 31;
    EXPECT_EQ(Check(ticket), StoreWorld::TicketCheck::kExpired);
    now -= 62;  // issued in the future as seen from here
    EXPECT_EQ(Check(ticket), StoreWorld::TicketCheck::kExpired);
}

// The ticket comes from the fixture's world, which has a secret. A world without one can neither
// make a ticket nor confirm this one, even though it knows the same user.
TEST_F(StoreWorldTest, WithoutASecretNoTicketIsMadeOrTaken) {
    const std::vector<uint8_t> ticket = Ticket();
    StoreWorld open;
    open.LoadText("[USER." + std::to_string(kAda) + "]\nname = Ada\n");
    uint8_t buffer[StoreWorld::kTicketSize];
    EXPECT_EQ(open.MakeTicket(kAda, kServer, kStoreAppId, buffer, sizeof buffer), 0u);
    uint64_t user = 0;
    std::string nonce;
    int64_t issued = 0;
    EXPECT_EQ(open.CheckTicket(ticket.data(), ticket.size(), kServer, kStoreAppId, user, nonce, issued),
              StoreWorld::TicketCheck::kBadSignature);
    EXPECT_EQ(world.MakeTicket(kAda + 1, kServer, kStoreAppId, buffer, sizeof buffer), 0u);  // unknown user
}

}  // namespace
