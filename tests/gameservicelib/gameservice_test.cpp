// The platform game service: identities and their equality, player records, the one global
// instance behind the free functions and the default service's answers.
#include "gameservicelib/gameservice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameservicelib/default/defaultgameservice.h"
#include "support/test_support.h"

namespace {

TEST(PlayerId, EqualityCases) {
    // The limit under test is 31 characters: long31 + "x" and long31 + "y" are both cut to the
    // same 31 a's and so compare equal, while long31.substr(1) + "b" is 30 a's and a b, which
    // still fits, so its last character counts.
    const std::string long31(31, 'a');
    struct Case {
        const char* name;
        PlayerId a, b;
        bool equal;
    };
    const Case cases[] = {
        {"same text", PlayerId::FromString("QU_alice"), PlayerId::FromString("QU_alice"), true},
        {"case matters", PlayerId::FromString("QU_alice"), PlayerId::FromString("qu_alice"), false},
        {"differing only after 31 characters", PlayerId::FromString(long31 + "x"), PlayerId::FromString(long31 + "y"),
         true},
        {"differing at the 31st character", PlayerId::FromString(long31), PlayerId::FromString(long31.substr(1) + "b"),
         false},
        {"same number", PlayerId::FromNumber(42), PlayerId::FromNumber(42), true},
        {"other number", PlayerId::FromNumber(42), PlayerId::FromNumber(43), false},
        {"string never equals number", PlayerId::FromString("*"), PlayerId::FromNumber(42), false},
        {"string with the number's bytes", PlayerId::FromString(std::string("\x2a\0\0\0", 4)), PlayerId::FromNumber(42),
         false},
        {"none never equals none", PlayerId(), PlayerId(), false},
    };
    // Each pair is compared both ways round, so an operator that looks only at the type or length
    // of its left side can't pass.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
}

// Cutting 40 characters to 31 is silent. Asking an id that holds no text for its text gives an
// empty string, not null, and one assert per call: a number and an empty id make the count of 2.
TEST(PlayerId, TextOfOtherTypesIsReported) {
    testsupport::AssertCounter asserts;
    EXPECT_STREQ(PlayerId::FromString(std::string(40, 'z')).GetString(), std::string(31, 'z').c_str());
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_STREQ(PlayerId::FromNumber(7).GetString(), "");
    EXPECT_STREQ(PlayerId().GetString(), "");
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(PlayerId::FromNumber(7).GetNumber(), 7u);
}

TEST(PlayerRecord, NamesAreUtf16OfAtMost31Units) {
    testsupport::AssertCounter asserts;
    // The names go in as UTF-8 and come out as UTF-16: the two bytes C3 A9 become the single unit
    // 00E9, so five bytes of input make four units.
    PlayerRecord record = PlayerRecord::Make(PlayerId::FromString("OU_76561"), "h\xC3\xA9ro", "scout");
    EXPECT_EQ(std::u16string(record.mNickname), u"h\u00e9ro");
    EXPECT_EQ(std::u16string(record.mFullname), u"scout");
    EXPECT_EQ(asserts.Count(), 0u);

    // The counter runs on through the whole test. A nickname of 31 units fits and leaves it at 0;
    // 32 units are cut to 31 and raise it to 1; the full name of 40 below is cut in the same way
    // and raises it to 2.
    record = PlayerRecord::Make(PlayerId(), std::string(31, 'n').c_str(), "x");
    EXPECT_EQ(asserts.Count(), 0u);
    record = PlayerRecord::Make(PlayerId(), std::string(32, 'n').c_str(), "x");
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(std::u16string(record.mNickname), std::u16string(31, u'n'));
    record = PlayerRecord::Make(PlayerId(), "x", std::string(40, 'f').c_str());
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(std::u16string(record.mFullname).size(), 31u);
}

class GameServiceTest : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed ASSERT, so the global instance can't leak into the
    // next test. The result is ignored because a test may have destroyed the service already. The
    // vectors outlive this body, so a callback made during the destruction would still find them.
    ~GameServiceTest() override { DestroyGameService(); }

    // A request takes a plain function pointer, so this is static and finds its fixture through
    // the context that Request() sets. A request sent with another context must not use it.
    static void Record(const GameServiceResult& result) {
        auto* self = static_cast<GameServiceTest*>(result.context);
        self->statuses.push_back(result.status);
        self->values.push_back(result.userValue);
        self->players.push_back(result.player);
    }
    // The kind stays at its default; a test that wants another one sets it on the returned
    // request.
    GameServiceRequest Request(const PlayerId& player, uint64_t value) {
        GameServiceRequest request;
        request.callback = &Record;
        request.context = this;
        request.userValue = value;
        request.player = player;
        return request;
    }

    // The three lists grow together, so one index in all of them belongs to one answer. The
    // players are kept as pointers, not copies: read them while the service that handed them out
    // still exists.
    std::vector<int32_t> statuses;
    std::vector<uint64_t> values;
    std::vector<const PlayerRecord*> players;
};

TEST_F(GameServiceTest, OneInstanceBehindTheFreeFunctions) {
    EXPECT_EQ(GetGameService(), nullptr);
    EXPECT_EQ(GetGameServicePlayer(0), nullptr);
    UpdateGameService();  // nothing to update
    // Without a service the request is still answered, before the call returns: the status says
    // that the service is missing, and the user value 11 comes back so that the caller can match
    // the answer to its request.
    SubmitGameServiceRequest(Request(PlayerId(), 11));
    EXPECT_EQ(statuses, (std::vector<int32_t>{kGameServiceMissing}));
    EXPECT_EQ(values, (std::vector<uint64_t>{11}));

    EXPECT_TRUE(CreateGameService(1));
    GameService* first = GetGameService();
    // A second creation is refused and leaves the first instance in place, so pointers to it stay
    // good.
    EXPECT_FALSE(CreateGameService(1));
    EXPECT_EQ(GetGameService(), first);
    // The slot exists before anyone signs in: the pointer is not null, but the id it points to has
    // no type.
    ASSERT_NE(GetGameServicePlayer(0), nullptr);
    EXPECT_EQ(GetGameServicePlayer(0)->GetType(), PlayerId::None);

    GameServiceRequest award = Request(PlayerId::FromString("QU_alice"), 12);
    award.kind = GameServiceRequest::kAwardAchievement;
    SubmitGameServiceRequest(award);
    EXPECT_EQ(statuses.back(), kGameServiceNotSupported);
    award.callback = nullptr;
    SubmitGameServiceRequest(award);  // nobody hears it
    // Still 2, the missing service and the unsupported award: a request without a callback is
    // dropped quietly.
    EXPECT_EQ(statuses.size(), 2u);

    EXPECT_TRUE(DestroyGameService());
    EXPECT_FALSE(DestroyGameService());
}

TEST_F(GameServiceTest, TheDefaultServiceSignsInOnePlayer) {
    testsupport::AssertCounter asserts;
    ASSERT_TRUE(CreateGameService(1));
    GameService& service = *GetGameService();
    EXPECT_TRUE(service.IsInitialized());
    const PlayerId alice = PlayerId::FromString("QU_alice");
    EXPECT_FALSE(service.IsPlayerSignedIn(alice));
    EXPECT_FALSE(service.IsPlayerSignedInAt(0));

    service.AddPlayer(Request(alice, 1));
    // Alice has taken the only slot, so Bob is turned away with the limit status and a null
    // player, and Alice stays signed in.
    service.AddPlayer(Request(PlayerId::FromString("QU_bob"), 2));
    EXPECT_EQ(statuses, (std::vector<int32_t>{kGameServiceOk, kGameServicePlayerLimit}));
    ASSERT_NE(players[0], nullptr);
    EXPECT_EQ(players[1], nullptr);
    // The request carries no name, so the text of the id serves as both nickname and full name.
    EXPECT_EQ(std::u16string(players[0]->mNickname), u"QU_alice");
    EXPECT_EQ(std::u16string(players[0]->mFullname), u"QU_alice");
    EXPECT_TRUE(players[0]->mSignedIn && players[0]->mActive);
    EXPECT_TRUE(service.IsPlayerSignedIn(alice));
    EXPECT_FALSE(service.IsPlayerSignedIn(PlayerId::FromString("QU_bob")));
    EXPECT_TRUE(service.IsPlayerSignedInAt(0));
    EXPECT_EQ(*GetGameServicePlayer(0), alice);
    // Bob's refusal went to the callback alone. Asking for slot 1 is a caller's mistake instead:
    // each of the two calls below raises one assert.
    EXPECT_EQ(asserts.Count(), 0u);

    EXPECT_EQ(service.GetPlayer(1), nullptr);  // one slot only
    EXPECT_FALSE(service.IsPlayerSignedInAt(1));
    EXPECT_EQ(asserts.Count(), 2u);
}

TEST(DefaultGameService, MorePlayersThanItSupportsIsReported) {
    testsupport::AssertCounter asserts;
    // Asking for two players raises one assert but still leaves a working service. Adding the same
    // id twice then counts as one player, and with no callback set the answers go unheard.
    DefaultGameService service(2);
    EXPECT_EQ(asserts.Count(), 1u);
    GameServiceRequest request;
    request.player = PlayerId::FromNumber(5);
    service.AddPlayer(request);
    service.AddPlayer(request);
    EXPECT_EQ(service.GetNumPlayers(), 1u);
}

}  // namespace
